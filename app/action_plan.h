// The action plans of the part versions: the action dialog Tactionfrm
// ("Action Form") and the "Action Plan" page of the main window with its
// commands, filters and the painting of its grid.
//
// actions.dbf, fields by position (app/logic/record_fields.h, action_fields):
//   0 FLAG        grid column of the open/closed icon; never written or read
//   1 PARTNUMBER  2 VERSION (integer)  the part version the action belongs to
//   3 AELEMENT    4 AACTION  5 ADETAILS (memo)  6 AREFERENCE  7 ARESPONS
//   8 ADEADLINE (date, blank: none)  9 ASTATUS  10 CLOSED (logical)
//   11 ACREATEDBY 12 ACREATEDON  13 AMODIFBY 14 AMODIFON
//   15 ACLOSEDBY  16 ACLOSEDON (date)  17 ACOMMENT (memo)
//
// An action is open while CLOSED is false; an open action is expired when
// it has a deadline and today is on or after it. The open and expired
// counts of the selected part version are counted over all its actions,
// whatever the page's display filter shows: they decide the product
// dialog's question before a part version with open actions is made
// inactive.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QDate>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <functional>
#include <optional>
#include <vector>

#include "app/form_binding.h"
#include "app/grid_page.h"
#include "app/logic/action_counts.h"
#include "app/record_forms.h"
#include "platform/ui/date_box.h"

class TDataSet;

namespace qv {

class DataGrid;
class DrawColumnCellArgs;

// What one cell of the action grid gets painted with: the picture of the
// FLAG column (logimages 0 closed, 2 open; -1 none) and the red of an open,
// expired action. A row without a part number keeps the grid's painting.
struct ActionCellPaint {
  int picture = -1;
  bool overdue = false;
};
ActionCellPaint PaintOfActionCell(const QString& field_name, const QString& part_number,
                                  bool closed, const std::optional<QDate>& deadline,
                                  const QDate& today);

class Tactionfrm : public RecordForm {
 public:
  explicit Tactionfrm(RecordContext& context, QWidget* parent = nullptr);

  QLineEdit* partnumber;
  QLineEdit* version;
  QComboBox* element;
  QLineEdit* action;
  QPlainTextEdit* actiondetails;
  QLineEdit* reference;
  QComboBox* responsible;
  DateBox* deadline;
  QComboBox* status;
  QCheckBox* closed;
  QComboBox* closedby;
  DateBox* closedon;
  QPlainTextEdit* comment;
  QPushButton* addlistbtn;
  QPushButton* addpersonbtn;
  QPushButton* okbtn;
  QPushButton* cancelbtn;
  bool editactiondb = false;

  // Runs after a successful OK, once the dialog has closed (the page
  // recounts the actions).
  std::function<void()> OnSaved;

  // The form for a new action of the part version, or for the values of
  // an action to edit.
  void PrepareNew(const QString& part_number, const QString& version);
  void PrepareEdit(const RecordValues& values);
  // The fields the form shows and OK writes.
  std::vector<FieldSpec> FieldSpecs() const;

  void FormShow() override;
  void okbtnClick();
  void cancelbtnClick();
  void addlistbtnClick();
  void addpersonbtnClick();

 private:
  QDate Today() const;

  std::vector<FieldBinding> fields_;
};

class ActionPlanPage : public GridPage {
 public:
  ActionPlanPage(RecordContext& context, Tactionfrm& form);
  ~ActionPlanPage() override;

  QPushButton* addactionbtn;
  QPushButton* editactionbtn;
  QPushButton* deleteactionbtn;
  QRadioButton* allitem;
  QRadioButton* closeditem;
  QRadioButton* openitem;
  // The top panel's "New action".
  QPushButton* actionbtn;

  void addactionbtnClick();
  void editactionbtnClick();
  void deleteactionbtnClick();
  void actiongridCellClick();
  void actiongridDrawColumnCell(DrawColumnCellArgs& cell);
  void allitemClick();
  void closeditemClick();
  void openitemClick();
  // The product page announced a selection: New and the top panel's "New
  // action" follow it and the radio buttons are cleared (the part filter
  // is in force).
  void PartVersionSelected(bool enabled);
  // Open and expired actions of the selected part version, counted over
  // all its actions; sets the Selection's counts and announces them.
  void RecountActions();

 private:
  void SetRecordCommands(bool enabled);

  Tactionfrm& form_;
};

}  // namespace qv
