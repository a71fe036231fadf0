// The settings dialog Tsetfrm ("Settings"): the general switches, the
// connection mode and the five data folders, the status words that colour
// the part list, and the interface language with its message table. Keys
// and defaults: app/settings.h. Only administrators save (OK); the language
// command needs no rights and writes its two keys at once.
//
// Folder rows, in this order: database, backup, attachment, version
// controlled documents, packages. In connection mode 0 a box holds a folder
// name under the program folder, in modes 1 and 2 a full path. Folders,
// connection mode, full screen, the duplicate check and the update check
// take effect at the next start.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <array>
#include <functional>

#include "app/record_forms.h"

namespace qv {

inline constexpr int kFolderRows = 5;

class Tsetfrm : public RecordForm {
 public:
  explicit Tsetfrm(RecordContext& context, QWidget* parent = nullptr);

  QTabWidget* pages;
  QCheckBox* confirmexit;
  QCheckBox* checkupdates;
  QCheckBox* startfullscreen;
  QCheckBox* hidetoppanel;
  QCheckBox* logcheck;
  QCheckBox* duplicitycheck;
  QCheckBox* applymanifest;
  QCheckBox* statecolor;
  QPushButton* langbtn;
  // The radio group "Connection Type"; its item index is the checked one.
  std::array<QRadioButton*, 3> conn{};
  QLineEdit* dbaselocation;
  QLineEdit* backuplocation;
  QLineEdit* attachmentlocation;
  QLineEdit* vcdoclocation;
  QLineEdit* packagelocation;
  std::array<QPushButton*, kFolderRows> definedbbtn{};
  QPushButton* testbtn;
  QMenu* testpopup;
  std::array<QAction*, kFolderRows> testitems{};
  QComboBox* approved;
  QComboBox* interim;
  QComboBox* rejected;
  QPushButton* okbtn;
  QPushButton* cancelbtn;

  // The main window's part: its top panel and View menu item follow
  // HideTopPanel; the List Manager's filter box goes to its first entry when
  // the status words are read; the forms show a new interface language.
  std::function<void(bool shown)> OnTopPanel;
  std::function<void()> OnResetListFilter;
  std::function<void(const QString& language)> OnLanguage;

  int ConnItemIndex() const;
  // Checks item `index` and runs connClick, as a click would.
  void SetConnItemIndex(int index);
  QLineEdit* FolderBox(int row) const { return folders_[size_t(row)]; }

  void FormShow() override;
  void okbtnClick();
  void cancelbtnClick();
  void connClick();
  void definedbbtnClick(int row);
  void TestFolderClick(int row);
  void definedbbtn1Click() { definedbbtnClick(0); }
  void definedbbtn2Click() { definedbbtnClick(1); }
  void definedbbtn3Click() { definedbbtnClick(2); }
  void definedbbtn4Click() { definedbbtnClick(3); }
  void definedbbtn5Click() { definedbbtnClick(4); }
  void estingofdatabasesetting1Click() { TestFolderClick(0); }
  void estingofbackupfolderlocation1Click() { TestFolderClick(1); }
  void estingofattachmentfolderlocation1Click() { TestFolderClick(2); }
  void estingofversioncontrolledfolderlocation1Click() { TestFolderClick(3); }
  void estingofpackagefolderlocation1Click() { TestFolderClick(4); }
  void langbtnClick();

 private:
  void ShowStatusWords();
  void WriteSettings();

  std::array<QLineEdit*, kFolderRows> folders_{};
};

}  // namespace qv
