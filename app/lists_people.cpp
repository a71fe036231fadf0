/*
 * Provides the choice lists and the people register: helpers that fill combo boxes from the lists
 * table and walk the people table, the two modal record dialogs (list item and person), and the
 * "List Manager" and "People" grid pages that open them. Each page holds its dialog by reference
 * and always calls PrepareNew or PrepareEdit before ShowModal, because those set the
 * editlistdb/editpeopledb flag that okbtnClick reads to choose between adding and modifying. OK
 * checks the required fields, writes through StoreRecord with a lambda that writes the record and
 * the audit line, and accepts only when storing succeeded. The People page hooks the person
 * dialog's OnStored so every stored person rebuilds the creator choices it hands on through
 * OnCreatorChoices.
 */
#include "app/lists_people.h"

#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QVBoxLayout>

#include "app/audit_log.h"
#include "app/error_log.h"
#include "app/form_binding.h"
#include "app/form_captions.h"
#include "app/form_layout.h"
#include "app/logic/record_access.h"
#include "app/logic/record_fields.h"
#include "platform/db/dataset.h"
#include "platform/ui/data_grid.h"

namespace qv {

namespace {

// Fixed country names for the person dialog; their order here does not matter, since CountryNames
// sorts them.
const char* const kCountries[] = {
    "Afghanistan",
    "Albania",
    "Algeria",
    "American Samoa",
    "Andorra",
    "Angola",
    "Anguilla",
    "Antarctica",
    "Antigua and Barbuda",
    "Argentina",
    "Armenia",
    "Aruba",
    "Australia",
    "Austria",
    "Azerbaijan",
    "Bahamas",
    "Bahrain",
    "Bangladesh",
    "Barbados",
    "Belarus",
    "Belgium",
    "Belize",
    "Benin",
    "Bermuda",
    "Bhutan",
    "Bolivia",
    "Bosnia and Herzegovina",
    "Botswana",
    "Bouvet Island",
    "Brazil",
    "British Indian Ocean Territory",
    "Brunei Darussalam",
    "Bulgaria",
    "Burkina Faso",
    "Burundi",
    "Cambodia",
    "Cameroon",
    "Canada",
    "Cape Verde",
    "Cayman Islands",
    "Central African Republic",
    "Chad",
    "Chile",
    "China",
    "Christmas Island",
    "Cocos (Keeling Islands)",
    "Colombia",
    "Comoros",
    "Congo",
    "Cook Islands",
    "Costa Rica",
    "Cote D'Ivoire (Ivory Coast)",
    "Croatia (Hrvatska)",
    "Cuba",
    "Cyprus",
    "Czech Republic",
    "Denmark",
    "Djibouti",
    "Dominica",
    "Dominican Republic",
    "East Timor",
    "Ecuador",
    "Egypt",
    "El Salvador",
    "Equatorial Guinea",
    "Eritrea",
    "Estonia",
    "Ethiopia",
    "Falkland Islands (Malvinas)",
    "Faroe Islands",
    "Fiji",
    "Finland",
    "France",
    "France, Metropolitan",
    "French Guiana",
    "French Polynesia",
    "French Southern Territories",
    "Gabon",
    "Gambia",
    "Georgia",
    "Germany",
    "Ghana",
    "Gibraltar",
    "Greece",
    "Greenland",
    "Grenada",
    "Guadeloupe",
    "Guam",
    "Guatemala",
    "Guinea",
    "Guinea-Bissau",
    "Guyana",
    "Haiti",
    "Heard and McDonald Islands",
    "Honduras",
    "Hong Kong",
    "Hungary",
    "Iceland",
    "India",
    "Indonesia",
    "Iran",
    "Iraq",
    "Ireland",
    "Israel",
    "Italy",
    "Jamaica",
    "Japan",
    "Jordan",
    "Kazakhstan",
    "Kenya",
    "Kiribati",
    "Korea (North) (People's Republic)",
    "Korea (South) (Republic)",
    "Kuwait",
    "Kyrgyzstan (Kyrgyz Republic)",
    "Laos",
    "Latvia",
    "Lebanon",
    "Lesotho",
    "Liberia",
    "Libya",
    "Liechtenstein",
    "Lithuania",
    "Luxembourg",
    "Macau",
    "Macedonia",
    "Madagascar",
    "Malawi",
    "Malaysia",
    "Maldives",
    "Mali",
    "Malta",
    "Marshall Islands",
    "Martinique",
    "Mauritania",
    "Mauritius",
    "Mayotte",
    "Mexico",
    "Micronesia",
    "Moldova",
    "Monaco",
    "Mongolia",
    "Montserrat",
    "Morocco",
    "Mozambique",
    "Myanmar",
    "Namibia",
    "Nauru",
    "Nepal",
    "Netherlands",
    "Netherlands Antilles",
    "Neutral Zone (Saudia Arabia/Iraq)",
    "New Caledonia",
    "New Zealand",
    "Nicaragua",
    "Niger",
    "Nigeria",
    "Niue",
    "Norfolk Island",
    "Northern Mariana Islands",
    "Norway",
    "Oman",
    "Pakistan",
    "Palau",
    "Panama",
    "Papua New Guinea",
    "Paraguay",
    "Peru",
    "Philippines",
    "Pitcairn",
    "Poland",
    "Portugal",
    "Puerto Rico",
    "Qatar",
    "Reunion",
    "Romania",
    "Russian Federation",
    "Rwanda",
    "S. Georgia and S. Sandwich Isls.",
    "Saint Kitts and Nevis",
    "Saint Lucia",
    "Saint Vincent and The Grenadines",
    "Samoa",
    "San Marino",
    "Sao Tome and Principe",
    "Saudi Arabia",
    "Senegal",
    "Serbia",
    "Seychelles",
    "Sierra Leone",
    "Singapore",
    "Slovakia (Slovak Republic)",
    "Slovenia",
    "Solomon Islands",
    "Somalia",
    "South Africa",
    "Soviet Union (former)",
    "Spain",
    "Sri Lanka",
    "St. Helena",
    "St. Pierre and Miquelon",
    "Sudan",
    "Suriname",
    "Svalbard and Jan Mayen Islands",
    "Swaziland",
    "Sweden",
    "Switzerland",
    "Syria",
    "Taiwan",
    "Tajikistan",
    "Tanzania",
    "Thailand",
    "Togo",
    "Tokelau",
    "Tonga",
    "Trinidad and Tobago",
    "Tunisia",
    "Turkey",
    "Turkmenistan",
    "Turks and Caicos Islands",
    "Tuvalu",
    "Uganda",
    "Ukraine",
    "United Arab Emirates",
    "United Kingdom (Great Britain)",
    "United States",
    "Uruguay",
    "US Minor Outlying Islands",
    "Uzbekistan",
    "Vanuatu",
    "Vatican City State (Holy See)",
    "Venezuela",
    "Viet Nam",
    "Virgin Islands (British)",
    "Virgin Islands (US)",
    "Wallis and Futuna Islands",
    "Western Sahara",
    "Yemen",
    "Yugoslavia",
    "Zaire",
    "Zambia",
    "Zimbabwe",
};

}  // namespace

// Built once on first call. A name's position is its LISTID: PrepareEdit selects the group entry
// by LISTID, and the page filter uses entry minus one. Reordering or inserting names would
// mismatch every stored LISTID.
const QStringList& ListGroupNames() {
  static const QStringList names = {QStringLiteral("Status"),
                                    QStringLiteral("Product Name"),
                                    QStringLiteral("Customer/Supplier"),
                                    QStringLiteral("PPAP Element"),
                                    QStringLiteral("PPAP Level"),
                                    QStringLiteral("Reason of Submission"),
                                    QStringLiteral("People Groups"),
                                    QStringLiteral("Departments"),
                                    QStringLiteral("Action Status"),
                                    QStringLiteral("PPAP Items"),
                                    QStringLiteral("Contacts")};
  return names;
}

// The lambda runs once, at the first call. It converts each literal from Latin-1 and sorts
// case-insensitively, so later calls return the same sorted list.
const QStringList& CountryNames() {
  static const QStringList names = [] {
    QStringList list;
    for (const char* name : kCountries) list << QString::fromLatin1(name);
    list.sort(Qt::CaseInsensitive);
    return list;
  }();
  return names;
}

void AddChoice(QComboBox* box, const QString& text, bool sorted) {
  // The duplicate test is exact and case-sensitive, so "Berlin" and "berlin" both end up in the
  // box.
  if (box->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive) >= 0) return;
  // Kept because inserting into an empty editable box makes the new item current and replaces the
  // text the user sees.
  const QString shown = box->currentText();
  int at = box->count();
  // Sorted boxes order their items without regard to case.
  if (sorted) {
    // Linear search for the first item not less than `text`, ignoring case. Example: items
    // "apple", "Cherry" and text "Banana" stop at 1, giving "apple", "Banana", "Cherry". An
    // unsorted box appends at count().
    at = 0;
    while (at < box->count() && QString::compare(box->itemText(at), text, Qt::CaseInsensitive) < 0)
      ++at;
  }
  box->insertItem(at, text);
  // Only an editable box has edit text to restore; a non-editable box keeps whatever current item
  // the insert left.
  if (box->isEditable()) box->setEditText(shown);
}

void ClearChoices(QComboBox* box) {
  // clear() also empties an editable box's text, so the typed text is saved and put back
  // afterwards.
  const QString typed = box->currentText();
  box->clear();
  box->setEditText(typed);
}

void FillListChoices(TDataSet& listdb, const std::vector<ListChoiceBox>& boxes) {
  // Boxes are grouped by list number, so a single pass over the table serves every box, and
  // several boxes may share one list. Each box is cleared first, so a second fill does not pile up
  // old items.
  std::map<int, std::vector<const ListChoiceBox*>> by_list;
  for (const ListChoiceBox& b : boxes) {
    ClearChoices(b.box);
    by_list[b.list_id].push_back(&b);
  }
  WalkAllRecords(listdb, [&] {
    const QString text = FieldText(listdb, list_fields::LITEM);
    // Items with empty text are never offered; items whose LISTID has no box here are passed over.
    if (text.isEmpty()) return;
    auto it = by_list.find(listdb.Fields()[list_fields::LISTID]->AsInteger());
    if (it == by_list.end()) return;
    for (const ListChoiceBox* b : it->second) AddChoice(b->box, text, b->sorted);
  });
}

void ForEachPerson(TDataSet& peopledb,
                   const std::function<void(const QString&, const PersonFlags&)>& visit) {
  using namespace people_fields;
  WalkAllRecords(peopledb, [&] {
    // Positional aggregate initialisation: the six flags must stay in the order PersonFlags
    // declares them (active, involved, create, approve, submit, release).
    const PersonFlags flags{FieldFlag(peopledb, PACTIVE), FieldFlag(peopledb, PINVOLVED),
                            FieldFlag(peopledb, PCREATE), FieldFlag(peopledb, PAPPROVE),
                            FieldFlag(peopledb, PSUBMIT), FieldFlag(peopledb, PRELEASE)};
    visit(FieldText(peopledb, PNAME), flags);
  });
}

// --- list item dialog ---------------------------------------------------------

Tlistfrm::Tlistfrm(RecordContext& context, QWidget* parent) : RecordForm(context, parent) {
  // The object name is the <form> part of this dialog's language keys, e.g. "listfrm.okbtn".
  setObjectName(QStringLiteral("listfrm"));
  setWindowTitle(QStringLiteral("List Items"));
  setModal(true);
  group = ChoiceBox();
  group->addItems(ListGroupNames());
  // Starts with no group chosen, so an untouched box reads empty.
  group->setCurrentIndex(-1);
  item = new QLineEdit;
  comment = new QPlainTextEdit;
  readonly = new QCheckBox(QStringLiteral("Read Only "));
  nodelete = new QCheckBox(QStringLiteral("No Delete Allowed"));
  okbtn = new QPushButton(QStringLiteral("OK"));
  cancelbtn = new QPushButton(QStringLiteral("Cancel"));
  SetDialogButtons(okbtn, cancelbtn);
  okbtn->setDefault(true);

  // These names are the <component> parts of the language keys, so renaming one orphans its
  // captions in every .lng file.
  NameControls({{"group", group},
                {"item", item},
                {"comment", comment},
                {"readonly", readonly},
                {"nodelete", nodelete},
                {"okbtn", okbtn},
                {"cancelbtn", cancelbtn}});
  auto* form = new QFormLayout;
  form->addRow(CaptionFor(group, QStringLiteral("List group"), true), group);
  form->addRow(CaptionFor(item, QStringLiteral("List item"), true), item);
  form->addRow(CaptionFor(comment, QStringLiteral("Comment")), comment);
  auto* flags = new QHBoxLayout;
  flags->addWidget(readonly);
  flags->addWidget(nodelete);
  flags->addStretch(1);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addLayout(flags);
  layout->addLayout(ButtonRow({}, {okbtn, cancelbtn}));
  // The flags stay hidden unless PrepareEdit is called with `advanced`.
  readonly->hide();
  nodelete->hide();
  resize(420, 300);

  // The record's fields in the form; LISTID follows from the group.
  fields_ = {{list_fields::LGROUP, group, FieldKind::Text},
             {list_fields::LITEM, item, FieldKind::Text},
             {list_fields::LCOMMENT, comment, FieldKind::Text},
             {list_fields::LREADONLY, readonly, FieldKind::Flag},
             {list_fields::LNODELETE, nodelete, FieldKind::Flag}};

  // Connected with `this` as context, so the lambdas are dropped together with the dialog.
  connect(okbtn, &QPushButton::clicked, this, [this] { okbtnClick(); });
  connect(cancelbtn, &QPushButton::clicked, this, [this] { cancelbtnClick(); });
}

std::vector<FieldSpec> Tlistfrm::FieldSpecs() const { return FieldSpecsOf(fields_); }

// An empty RecordValues blanks every bound control. Group and item are re-enabled because an
// earlier read-only edit may have disabled them, and editlistdb=false makes OK append a new
// record.
void Tlistfrm::PrepareNew() {
  FitEditors(fields_, TableId::listdb);
  FillForm(fields_, RecordValues(), QDate());
  group->setEnabled(true);
  item->setEnabled(true);
  readonly->hide();
  nodelete->hide();
  editlistdb = false;
}

void Tlistfrm::PrepareEdit(const RecordValues& values, int list_id, bool advanced) {
  FitEditors(fields_, TableId::listdb);
  using namespace list_fields;
  FillForm(fields_, values, QDate());
  // The group of a known list is its entry; another number keeps the text.
  if (list_id >= 0 && list_id < group->count()) group->setCurrentIndex(list_id);
  // Read-only locks only group and item; comment and, in advanced mode, the two flags stay
  // editable.
  const bool read_only = values.Flag(LREADONLY);
  readonly->setVisible(advanced);
  nodelete->setVisible(advanced);
  group->setEnabled(!read_only);
  item->setEnabled(!read_only);
  // Marks the dialog as editing and remembers the record, so okbtnClick can find out whether that
  // record is still current.
  editlistdb = true;
  RememberEditedRecord(TableId::listdb);
}

// The box selects an entry when the user picks it from the list (or types
// its name and leaves the box, which then shows the name as listed).
int Tlistfrm::GroupIndex() const {
  QStringList names;
  for (int i = 0; i < group->count(); ++i) names << group->itemText(i);
  // Passes the box's entries, its current index and its current text to ChosenListId; the result
  // becomes the LISTID written by OK.
  return ChosenListId(group->currentIndex(), names, group->currentText());
}

void Tlistfrm::okbtnClick() {
  // Group and item are required. The first empty one is refused, and nothing is stored.
  for (QWidget* control : {static_cast<QWidget*>(group), static_cast<QWidget*>(item)}) {
    if (TextOfEditor(control).isEmpty()) {
      RefuseField(control);
      return;
    }
  }
  const bool editing = editlistdb;
  const bool stored = StoreRecord("ListFrmOKBtn/", fields_, TableId::listdb, [&](TDataSet& listdb) {
    using namespace list_fields;
    if (editing && !EditedRecordIsCurrent(listdb)) return;  // the item is gone
    // With !editing a new record is written; GroupIndex supplies its LISTID.
    WriteListItem(listdb, !editing, ReadForm(fields_), FieldSpecs(), GroupIndex());
    // The audit text is read back from the table after writing, e.g. "List - Status - Open".
    ctx_.Audit(QString::fromLatin1(editing ? audit::Modify : audit::Add),
               QStringLiteral("List - ") + FieldText(listdb, LGROUP) + QStringLiteral(" - ") +
                   FieldText(listdb, LITEM));
  });
  // When StoreRecord reports failure the dialog stays open with the user's input.
  if (stored) accept();
}

void Tlistfrm::cancelbtnClick() { reject(); }

// --- person dialog --------------------------------------------------------------

Tpeoplefrm::Tpeoplefrm(RecordContext& context, QWidget* parent) : RecordForm(context, parent) {
  setObjectName(QStringLiteral("peoplefrm"));
  setWindowTitle(QStringLiteral("People Form"));
  setModal(true);
  pname = new QLineEdit;
  pjob = new QLineEdit;
  pgroup = ChoiceBox();
  pemail = new QLineEdit;
  pphone = new QLineEdit;
  paddress = new QLineEdit;
  pcompany = ChoiceBox();
  pdepartment = ChoiceBox();
  pcountry = ChoiceBox();
  // Countries are fixed choices. Group, company and department are refilled from the lists table
  // on each showing in FormShow.
  pcountry->addItems(CountryNames());
  pcountry->setCurrentIndex(-1);
  pcomment = new QPlainTextEdit;
  pactive = new QCheckBox(QStringLiteral("Active"));
  involved = new QCheckBox(QStringLiteral("Involved into internal company PPAP process"));
  rightgrp = new QGroupBox(QStringLiteral("Allowed actions"));
  rcreate = new QCheckBox(QStringLiteral("Create"));
  rapprove = new QCheckBox(QStringLiteral("Approve"));
  rsubmit = new QCheckBox(QStringLiteral("Submit"));
  rrelease = new QCheckBox(QStringLiteral("Release"));
  // The four rights in the order Create, Approve, Submit, Release; the layout and involvedClick
  // loop over this array.
  rights_[0] = rcreate;
  rights_[1] = rapprove;
  rights_[2] = rsubmit;
  rights_[3] = rrelease;
  addlistbtn = new QPushButton(QStringLiteral("Add List Item"));
  okbtn = new QPushButton(QStringLiteral("OK"));
  cancelbtn = new QPushButton(QStringLiteral("Cancel"));
  SetDialogButtons(okbtn, cancelbtn);
  okbtn->setDefault(true);

  auto* rights = new QHBoxLayout(rightgrp);
  for (QCheckBox* r : rights_) rights->addWidget(r);
  // Rights can't be ticked until "Involved" is ticked (see involvedClick).
  rightgrp->setEnabled(false);

  NameControls({{"pname", pname},       {"pjob", pjob},
                {"pgroup", pgroup},     {"pemail", pemail},
                {"pphone", pphone},     {"paddress", paddress},
                {"pcompany", pcompany}, {"pdepartment", pdepartment},
                {"pcountry", pcountry}, {"pcomment", pcomment},
                {"pactive", pactive},   {"involved", involved},
                {"rightgrp", rightgrp}, {"rcreate", rcreate},
                {"rapprove", rapprove}, {"rsubmit", rsubmit},
                {"rrelease", rrelease}, {"addlistbtn", addlistbtn},
                {"okbtn", okbtn},       {"cancelbtn", cancelbtn}});
  auto* form = new QFormLayout;
  form->addRow(CaptionFor(pname, QStringLiteral("Name"), true), pname);
  form->addRow(CaptionFor(pjob, QStringLiteral("Job")), pjob);
  form->addRow(CaptionFor(pgroup, QStringLiteral("Group"), true), pgroup);
  form->addRow(CaptionFor(pemail, QStringLiteral("E-mail")), pemail);
  form->addRow(CaptionFor(pphone, QStringLiteral("Phone")), pphone);
  form->addRow(CaptionFor(paddress, QStringLiteral("Address")), paddress);
  form->addRow(CaptionFor(pcompany, QStringLiteral("Company")), pcompany);
  form->addRow(CaptionFor(pdepartment, QStringLiteral("Department")), pdepartment);
  form->addRow(CaptionFor(pcountry, QStringLiteral("Country")), pcountry);
  form->addRow(CaptionFor(pcomment, QStringLiteral("Comment")), pcomment);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(pactive);
  layout->addWidget(involved);
  layout->addWidget(rightgrp);
  layout->addLayout(ButtonRow({addlistbtn}, {okbtn, cancelbtn}));
  resize(480, 560);

  // The record's fields in the form, in the order of the table: "Involved"
  // comes before the rights, as unticking it clears them.
  {
    using namespace people_fields;
    fields_ = {{PNAME, pname, FieldKind::Text},       {PJOB, pjob, FieldKind::Text},
               {PGROUP, pgroup, FieldKind::Text},     {PEMAIL, pemail, FieldKind::Text},
               {PPHONE, pphone, FieldKind::Text},     {PADDRESS, paddress, FieldKind::Text},
               {PCOMPANY, pcompany, FieldKind::Text}, {PDEPT, pdepartment, FieldKind::Text},
               {PCOUNTRY, pcountry, FieldKind::Text}, {PCOMMENT, pcomment, FieldKind::Text},
               {PACTIVE, pactive, FieldKind::Flag},   {PINVOLVED, involved, FieldKind::Flag},
               {PCREATE, rcreate, FieldKind::Flag},   {PAPPROVE, rapprove, FieldKind::Flag},
               {PSUBMIT, rsubmit, FieldKind::Flag},   {PRELEASE, rrelease, FieldKind::Flag}};
  }
  // toggled also fires when the code sets the box, so FillForm ticking or unticking "Involved"
  // runs involvedClick too.
  connect(involved, &QCheckBox::toggled, this, [this] { involvedClick(); });
  connect(addlistbtn, &QPushButton::clicked, this, [this] { addlistbtnClick(); });
  connect(okbtn, &QPushButton::clicked, this, [this] { okbtnClick(); });
  connect(cancelbtn, &QPushButton::clicked, this, [this] { cancelbtnClick(); });
}

std::vector<FieldSpec> Tpeoplefrm::FieldSpecs() const { return FieldSpecsOf(fields_); }

void Tpeoplefrm::PrepareNew() {
  // A new person is active; "Involved" and the rights start unticked.
  FillForm(fields_, RecordValues().SetFlag(people_fields::PACTIVE, true), QDate());
  rightgrp->setEnabled(false);
  editpeopledb = false;
}

void Tpeoplefrm::PrepareEdit(const RecordValues& values) {
  FillForm(fields_, values, QDate());
  // The rights group follows the loaded "Involved" flag, since the toggled signal does not fire
  // when the value is unchanged.
  rightgrp->setEnabled(involved->isChecked());
  editpeopledb = true;
  RememberEditedRecord(TableId::peopledb);
}

void Tpeoplefrm::FormShow() {
  // Runs on each showing, so the editors are fitted before any choices are filled.
  FitEditors(fields_, TableId::peopledb);
  TDataSet* listdb = ctx_.OpenTable(TableId::listdb);
  // Without the lists table the three boxes keep the items they already had.
  if (listdb == nullptr) return;
  Guard("PeopleFrmShow/", [&] {
    // All three boxes are unsorted, so items appear in table order, each text at most once per
    // box.
    FillListChoices(*listdb, {{lists::PeopleGroups, pgroup, false},
                              {lists::Customer, pcompany, false},
                              {lists::Departments, pdepartment, false}});
  });
}

void Tpeoplefrm::involvedClick() {
  // Unticking "Involved" clears all four rights, so a person who is not involved never keeps a
  // right. Ticking it only enables them.
  rightgrp->setEnabled(involved->isChecked());
  if (!involved->isChecked())
    for (QCheckBox* r : rights_) r->setChecked(false);
}

void Tpeoplefrm::addlistbtnClick() { AddListItem(); }

void Tpeoplefrm::okbtnClick() {
  // Name and group are required; the first empty one is refused.
  for (QWidget* control : {static_cast<QWidget*>(pname), static_cast<QWidget*>(pgroup)}) {
    if (TextOfEditor(control).isEmpty()) {
      RefuseField(control);
      return;
    }
  }
  const bool editing = editpeopledb;
  const bool stored =
      StoreRecord("PeopleFrmOkBtn/", fields_, TableId::peopledb, [&](TDataSet& peopledb) {
        using namespace people_fields;
        if (editing && !EditedRecordIsCurrent(peopledb)) return;  // the person is gone
        // With !editing a new record is written; otherwise the current one is overwritten with the
        // form's values.
        WritePerson(peopledb, !editing, ReadForm(fields_), FieldSpecs());
        // Audit text read back after writing, e.g. "People - <name> - <group>".
        ctx_.Audit(QString::fromLatin1(editing ? audit::Modify : audit::Add),
                   QStringLiteral("People - ") + FieldText(peopledb, PNAME) +
                       QStringLiteral(" - ") + FieldText(peopledb, PGROUP));
      });
  // OnStored runs only after a successful store and before the dialog closes; it may be unset.
  if (!stored) return;
  if (OnStored) OnStored();
  accept();
}

void Tpeoplefrm::cancelbtnClick() { reject(); }

// --- List Manager page ------------------------------------------------------------

ListManagerPage::ListManagerPage(RecordContext& context, Tlistfrm& form)
    : GridPage(context, TableId::listdb, "listgrid", "ableSetup2"), form_(form) {
  QWidget* page = Widget();
  newlistbtn = NamedButton("newlistbtn", QStringLiteral("New"));
  editlistbtn = NamedButton("editlistbtn", QStringLiteral("Edit"));
  deletelistbtn = NamedButton("deletelistbtn", QStringLiteral("Delete"));
  editlistbtn->setEnabled(false);
  deletelistbtn->setEnabled(false);
  listfilter = new QComboBox;
  listfilter->setObjectName(QStringLiteral("listfilter"));
  // The empty first entry means "no filter". Each later entry sits one above its LISTID: entry 1
  // is list 0.
  listfilter->addItem(QString());
  listfilter->addItems(ListGroupNames());
  listfilterbtn = NamedButton("listfilterbtn", QStringLiteral("Filter"));

  auto* top = new QHBoxLayout;
  top->addWidget(newlistbtn);
  top->addWidget(editlistbtn);
  top->addWidget(deletelistbtn);
  top->addStretch(1);
  auto* filter = new QGroupBox(QStringLiteral("Groups"));
  filter->setObjectName(QStringLiteral("listfiltergrp"));
  auto* filter_row = new QHBoxLayout(filter);
  filter_row->addWidget(listfilter, 1);
  filter_row->addWidget(listfilterbtn);
  top->addWidget(filter);
  AddAboveGrid(top);

  // The main window's commands of this page.
  tb_newlist = ForMainWindow(NamedButton("tb_newlist", QStringLiteral("New list item")));
  // Parented to the page, so the action lives as long as the page's widget.
  Newlistitem1 = new QAction(QStringLiteral("New &list item"), page);
  Newlistitem1->setObjectName(QStringLiteral("Newlistitem1"));
  // The action is added to the administration menu that AdministrationMenu returns.
  OpeninAdvancedMode1 = AdministrationMenu()->addAction(QStringLiteral("&Open in Advanced Mode"));
  OpeninAdvancedMode1->setObjectName(QStringLiteral("OpeninAdvancedMode1"));

  OnClick(newlistbtn, &ListManagerPage::newlistbtnClick);
  OnClick(tb_newlist, &ListManagerPage::newlistbtnClick);
  OnClick(editlistbtn, &ListManagerPage::editlistbtnClick);
  OnClick(deletelistbtn, &ListManagerPage::deletelistbtnClick);
  OnClick(listfilterbtn, &ListManagerPage::listfilterbtnClick);
  QObject::connect(Newlistitem1, &QAction::triggered, page, [this] { newlistbtnClick(); });
  QObject::connect(OpeninAdvancedMode1, &QAction::triggered, page,
                   [this] { OpeninAdvancedMode1Click(); });
  // A single click refreshes the buttons for the clicked record; a double click opens it for
  // editing.
  Grid()->OnCellClick = [this](DataGrid&, int) { listgridCellClick(); };
  Grid()->OnDblClick = [this](DataGrid&) { editlistbtnClick(); };
}

ListManagerPage::~ListManagerPage() = default;

void ListManagerPage::ResetListFilter() {
  // Only selects the empty entry. The table's filter stays as it is until the Filter button is
  // pressed.
  if (listfilter->count() > 0) listfilter->setCurrentIndex(0);
}

void ListManagerPage::newlistbtnClick() {
  form_.PrepareNew();
  form_.ShowModal();
}

void ListManagerPage::ShowItem(bool advanced) {
  TDataSet& listdb = *OpenTable();
  // LISTID is read separately because the form's fields leave it out; PrepareEdit uses it to
  // select the group entry.
  form_.PrepareEdit(ReadRecordValues(listdb, form_.FieldSpecs()),
                    listdb.Fields()[list_fields::LISTID]->AsInteger(), advanced);
  form_.ShowModal();
}

void ListManagerPage::editlistbtnClick() {
  // With no current record the click does nothing.
  TDataSet* listdb = CurrentRecord();
  if (listdb == nullptr) return;
  ShowItem(false);
}

void ListManagerPage::OpeninAdvancedMode1Click() {
  // The flags belong to a record: without one there is nothing to edit.
  if (RecordForAdministrator() == nullptr) return;
  ShowItem(true);
}

void ListManagerPage::deletelistbtnClick() {
  RunGuarded(
      ctx_.state.Ui(), ctx_.state.Errors(), QStringLiteral("DeleteProductBtn/"),
      [&] {
        using namespace list_fields;
        // RecordForAdministrator decides whether there is a record to delete; with none the
        // command ends quietly.
        TDataSet* listdb = RecordForAdministrator();
        if (listdb == nullptr) return;
        // The item's own protection holds whatever the button showed.
        if (FieldFlag(*listdb, LNODELETE)) {
          deletelistbtn->setEnabled(false);
          return;
        }
        // The confirmation names the item as "List - <group> - <item>". Nothing changes unless it
        // returns true.
        if (!ConfirmDelete(*listdb, QStringLiteral("List - ") + FieldText(*listdb, LGROUP) +
                                        QStringLiteral(" - ") + FieldText(*listdb, LITEM)))
          return;
        // Both buttons stay off until a later cell click picks a record again.
        editlistbtn->setEnabled(false);
        deletelistbtn->setEnabled(false);
      },
      ErrorBox::MessageDialog, ErrorLogSaving::AppendOnly);
}

void ListManagerPage::listgridCellClick() {
  TDataSet* listdb = OpenTable();
  // A negative record number means no record is selected, and the buttons keep their state.
  if (listdb == nullptr || CurrentRecNo(*listdb) < 0) return;
  editlistbtn->setEnabled(true);
  // Edit is always allowed for a selected item; Delete only when LNODELETE is unset.
  deletelistbtn->setEnabled(!FieldFlag(*listdb, list_fields::LNODELETE));
}

void ListManagerPage::listfilterbtnClick() {
  TDataSet* listdb = OpenTable();
  if (listdb == nullptr) return;
  // The empty entry removes the filter altogether instead of filtering on an empty value.
  if (listfilter->currentText().isEmpty()) {
    listdb->SetFiltered(false);
    return;
  }
  // The entry's index minus one is the LISTID. Example: "Status" at entry 1 gives LISTID='0',
  // "Contacts" at entry 11 gives LISTID='10'.
  const int entry = listfilter->findText(listfilter->currentText(), Qt::MatchExactly);
  ApplyFilter(*listdb,
              QStringLiteral("LISTID='") + QString::number(entry - 1) + QStringLiteral("'"));
}

// --- People page ----------------------------------------------------------------------

PeoplePage::PeoplePage(RecordContext& context, Tpeoplefrm& form)
    : GridPage(context, TableId::peopledb, "peoplegrid", "ableSetup3"), form_(form) {
  QWidget* page = Widget();
  addpeoplebtn = NamedButton("addpeoplebtn", QStringLiteral("New"));
  editpeoplebtn = NamedButton("editpeoplebtn", QStringLiteral("Edit"));
  deletepeoplebtn = NamedButton("deletepeoplebtn", QStringLiteral("Delete"));
  editpeoplebtn->setEnabled(false);
  deletepeoplebtn->setEnabled(false);
  auto* top = new QHBoxLayout;
  top->addWidget(addpeoplebtn);
  top->addWidget(editpeoplebtn);
  top->addWidget(deletepeoplebtn);
  top->addStretch(1);
  AddAboveGrid(top);
  // Hooks the shared person dialog: each stored person rebuilds the creator choices. A later
  // assignment to OnStored would replace this one.
  form_.OnStored = [this] { LoadPeopleList(); };

  // The main window's commands of this page.
  tb_newperson = ForMainWindow(NamedButton("tb_newperson", QStringLiteral("New person")));
  // Parented to the page like the list page's action.
  Newperson1 = new QAction(QStringLiteral("New pe&rson"), page);
  Newperson1->setObjectName(QStringLiteral("Newperson1"));

  OnClick(addpeoplebtn, &PeoplePage::addpeoplebtnClick);
  OnClick(tb_newperson, &PeoplePage::addpeoplebtnClick);
  OnClick(editpeoplebtn, &PeoplePage::editpeoplebtnClick);
  OnClick(deletepeoplebtn, &PeoplePage::deletepeoplebtnClick);
  QObject::connect(Newperson1, &QAction::triggered, page, [this] { addpeoplebtnClick(); });
  Grid()->OnCellClick = [this](DataGrid&, int) { peoplegridCellClick(); };
  Grid()->OnDblClick = [this](DataGrid&) { editpeoplebtnClick(); };
}

PeoplePage::~PeoplePage() = default;

void PeoplePage::addpeoplebtnClick() {
  form_.PrepareNew();
  form_.ShowModal();
}

void PeoplePage::editpeoplebtnClick() {
  TDataSet* peopledb = CurrentRecord();
  if (peopledb == nullptr) return;
  // The dialog gets the values of the record under the grid's cursor.
  form_.PrepareEdit(ReadRecordValues(*peopledb, form_.FieldSpecs()));
  form_.ShowModal();
}

void PeoplePage::deletepeoplebtnClick() {
  ctx_.state.Guarded(QStringLiteral("DeleteProductBtn/"), [&] {
    using namespace people_fields;
    TDataSet* peopledb = RecordForAdministrator();
    // Nothing happens without a record or without confirmation; the prompt names "People - <name>
    // - <group>".
    if (peopledb == nullptr ||
        !ConfirmDelete(*peopledb, QStringLiteral("People - ") + FieldText(*peopledb, PNAME) +
                                      QStringLiteral(" - ") + FieldText(*peopledb, PGROUP)))
      return;
    // A deleted person may have been a creator choice, so the list is rebuilt before the buttons
    // are disabled.
    LoadPeopleList();
    editpeoplebtn->setEnabled(false);
    deletepeoplebtn->setEnabled(false);
  });
}

void PeoplePage::peoplegridCellClick() {
  TDataSet* peopledb = OpenTable();
  if (peopledb == nullptr || CurrentRecNo(*peopledb) < 0) return;
  editpeoplebtn->setEnabled(true);
  // People carry no delete protection, so Delete is enabled whenever a record is selected.
  deletepeoplebtn->setEnabled(true);
}

void PeoplePage::LoadPeopleList() {
  TDataSet* peopledb = OpenTable();
  // Without the table the choices stay as they were, and OnCreatorChoices is not called.
  if (peopledb == nullptr) return;
  ctx_.state.Guarded(QStringLiteral("LoadPeopleList/"), [&] {
    // Rebuilt from scratch in table order. Only people both active and involved count, and a
    // repeated name is listed once.
    creator_choices_.clear();
    ForEachPerson(*peopledb, [&](const QString& name, const PersonFlags& f) {
      if (f.involved && f.active && !creator_choices_.contains(name)) creator_choices_ << name;
    });
    // Called even when the list is empty, so the receiver can clear its old choices.
    if (OnCreatorChoices) OnCreatorChoices(creator_choices_);
  });
}

}  // namespace qv
