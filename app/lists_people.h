// The choice lists and the register of people: the list item dialog
// (Tlistfrm), the person dialog (Tpeoplefrm), the commands of the
// "List Manager" and "People" pages, and the reading rule every dialog with
// list or people choices follows.
//
// lists.dbf (fields by position, app/logic/record_fields.h): LISTID the number of
// the list, LGROUP the list's name as stored, LITEM the item, LCOMMENT,
// LREADONLY (group and item can't be changed), LNODELETE (the item can't be
// deleted). people.dbf: PNAME .. PCOMMENT texts, then PACTIVE, PINVOLVED and
// the four rights PCREATE, PAPPROVE, PSUBMIT, PRELEASE.
//
// Walks over a table for choices put the table back on its record and under
// its filter afterwards, so the pages keep showing what they showed. The
// protections of an item (no delete, read only) are tested again inside the
// commands, whatever the buttons showed.
#pragma once

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QStringList>
#include <functional>
#include <map>

#include "app/form_binding.h"
#include "app/grid_page.h"
#include "app/record_forms.h"

class TDataSet;

namespace qv {

// The names of the eleven lists, in LISTID order.
const QStringList& ListGroupNames();
// The fixed country choices of the person dialog, sorted.
const QStringList& CountryNames();

// Adds `text` to a choice box unless the box holds it already (exact); a
// sorted box keeps its items in order, without regard to case. An editable
// box keeps the text it shows (the first choice of an empty box would
// otherwise replace it).
void AddChoice(QComboBox* box, const QString& text, bool sorted);
// Clears a box's items and keeps its typed text.
void ClearChoices(QComboBox* box);

// One box filled from one list.
struct ListChoiceBox {
  int list_id;
  QComboBox* box;
  bool sorted;
};
// Clears the boxes and fills them from lists.dbf in table order: an item
// with text is offered once in the box of its list. The table keeps its
// filter and record.
void FillListChoices(TDataSet& listdb, const std::vector<ListChoiceBox>& boxes);

// A person's flags for people choices.
struct PersonFlags {
  bool active, involved, create, approve, submit, release;
};
// Walks people.dbf (filter and record kept) and calls `visit` with each
// person's name and flags.
void ForEachPerson(TDataSet& peopledb,
                   const std::function<void(const QString& name, const PersonFlags&)>& visit);

// The list item dialog "List Items".
class Tlistfrm : public RecordForm {
 public:
  explicit Tlistfrm(RecordContext& context, QWidget* parent = nullptr);

  QComboBox* group;
  QLineEdit* item;
  QPlainTextEdit* comment;
  QCheckBox* readonly;
  QCheckBox* nodelete;
  QPushButton* okbtn;
  QPushButton* cancelbtn;
  bool editlistdb = false;

  // The entry chosen in the group box (0-10), -1 when none is chosen
  // (ChosenListId).
  int GroupIndex() const;

  // The form for a new item (group and item open, the flags hidden), or
  // for the values of an item of list `list_id`; `advanced` shows the
  // flags. A read-only item's group and item can't be changed.
  void PrepareNew();
  void PrepareEdit(const RecordValues& values, int list_id, bool advanced);
  // The fields the form shows and OK writes (LISTID besides).
  std::vector<FieldSpec> FieldSpecs() const;

  void okbtnClick();
  void cancelbtnClick();

 private:
  std::vector<FieldBinding> fields_;
};

// The person dialog "People Form".
class Tpeoplefrm : public RecordForm {
 public:
  explicit Tpeoplefrm(RecordContext& context, QWidget* parent = nullptr);

  QLineEdit* pname;
  QLineEdit* pjob;
  QComboBox* pgroup;
  QLineEdit* pemail;
  QLineEdit* pphone;
  QLineEdit* paddress;
  QComboBox* pcompany;
  QComboBox* pdepartment;
  QComboBox* pcountry;
  QPlainTextEdit* pcomment;
  QCheckBox* pactive;
  QCheckBox* involved;
  QGroupBox* rightgrp;
  QCheckBox* rcreate;
  QCheckBox* rapprove;
  QCheckBox* rsubmit;
  QCheckBox* rrelease;
  QPushButton* addlistbtn;
  QPushButton* okbtn;
  QPushButton* cancelbtn;
  bool editpeopledb = false;

  // Runs after a person was stored (the main window reloads the package
  // grid's creator choices).
  std::function<void()> OnStored;

  // The form for a new person (active, not involved, no rights), or for
  // the values of a person to edit.
  void PrepareNew();
  void PrepareEdit(const RecordValues& values);
  std::vector<FieldSpec> FieldSpecs() const;

  void FormShow() override;
  void involvedClick();
  void addlistbtnClick();
  void okbtnClick();
  void cancelbtnClick();

 private:
  QCheckBox* const* Rights() const { return rights_; }
  QCheckBox* rights_[4];
  std::vector<FieldBinding> fields_;
};

// The "List Manager" page.
class ListManagerPage : public GridPage {
 public:
  ListManagerPage(RecordContext& context, Tlistfrm& form);
  ~ListManagerPage() override;

  QPushButton* newlistbtn;
  QPushButton* editlistbtn;
  QPushButton* deletelistbtn;
  QComboBox* listfilter;
  QPushButton* listfilterbtn;
  // The grid's "Administration" > "Open in Advanced Mode".
  QAction* OpeninAdvancedMode1;
  // The main window's commands: top panel "New list item", File > "New list item".
  QPushButton* tb_newlist;
  QAction* Newlistitem1;

  // The filter box back on its empty first entry (the settings dialog).
  void ResetListFilter();

  void newlistbtnClick();
  void editlistbtnClick();
  void OpeninAdvancedMode1Click();
  void deletelistbtnClick();
  void listgridCellClick();
  void listfilterbtnClick();

 private:
  void ShowItem(bool advanced);

  Tlistfrm& form_;
};

// The "People" page.
class PeoplePage : public GridPage {
 public:
  PeoplePage(RecordContext& context, Tpeoplefrm& form);
  ~PeoplePage() override;

  QPushButton* addpeoplebtn;
  QPushButton* editpeoplebtn;
  QPushButton* deletepeoplebtn;
  // The main window's commands: top panel "New person", File > "New person".
  QPushButton* tb_newperson;
  QAction* Newperson1;

  // The package grid's creator choices: involved and active people.
  const QStringList& CreatorChoices() const { return creator_choices_; }
  // Called with the new choices after LoadPeopleList.
  std::function<void(const QStringList&)> OnCreatorChoices;

  void addpeoplebtnClick();
  void editpeoplebtnClick();
  void deletepeoplebtnClick();
  void peoplegridCellClick();
  void LoadPeopleList();

 private:
  Tpeoplefrm& form_;
  QStringList creator_choices_;
};

}  // namespace qv
