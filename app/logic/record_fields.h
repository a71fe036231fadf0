// Field positions of the product, list, people and action tables, and the
// numbers of the choice lists. The program reaches these fields by position;
// each position is looked up by name in the table's layout
// (app/logic/table_layouts.h) while compiling, so it follows the layout.
#pragma once

#include <iterator>

#include "app/logic/table_layouts.h"

namespace qv {

namespace product_fields {
// Position 0; its width of 10 bounds the ids MakeRecordId builds.
inline constexpr int RECID = FieldPos(kProductFields, "RECID");
// S_FLAG and A_FLAG sit at positions 1 and 2: the 5-character columns that carry the grid's icons.
inline constexpr int S_FLAG = FieldPos(kProductFields, "S_FLAG");
inline constexpr int A_FLAG = FieldPos(kProductFields, "A_FLAG");
inline constexpr int PARTNUMBER = FieldPos(kProductFields, "PARTNUMBER");
// Position 4, a three-digit number field: kVersionWidth below is 3, so CheckNumberFits accepts -99
// to 999.
inline constexpr int VERSION = FieldPos(kProductFields, "VERSION");
inline constexpr int STATUS = FieldPos(kProductFields, "STATUS");
inline constexpr int NAME = FieldPos(kProductFields, "NAME");
inline constexpr int CUSTOMER = FieldPos(kProductFields, "CUSTOMER");
inline constexpr int CONTACT = FieldPos(kProductFields, "CONTACT");
inline constexpr int PPAPLEVEL = FieldPos(kProductFields, "PPAPLEVEL");
inline constexpr int SUBMREASON = FieldPos(kProductFields, "SUBMREASON");
inline constexpr int CREATEDBY = FieldPos(kProductFields, "CREATEDBY");
inline constexpr int CREATEDON = FieldPos(kProductFields, "CREATEDON");
inline constexpr int APPROVEDBY = FieldPos(kProductFields, "APPROVEDBY");
inline constexpr int APPROVEDON = FieldPos(kProductFields, "APPROVEDON");
inline constexpr int SUBMITBY = FieldPos(kProductFields, "SUBMITBY");
inline constexpr int SUBMITON = FieldPos(kProductFields, "SUBMITON");
inline constexpr int MODIFIEDBY = FieldPos(kProductFields, "MODIFIEDBY");
inline constexpr int MODIFIEDON = FieldPos(kProductFields, "MODIFIEDON");
// A logical field; FieldFlag reads a null as false, and WriteProduct then refuses the edit.
inline constexpr int ACTIVE = FieldPos(kProductFields, "ACTIVE");
inline constexpr int COMMENT = FieldPos(kProductFields, "COMMENT");
inline constexpr int ATTACHMENT = FieldPos(kProductFields, "ATTACHMENT");
inline constexpr int RELEASEDT = FieldPos(kProductFields, "RELEASEDT");
// Position 23, another three-digit number; WriteProduct lets it be empty but not out of range.
inline constexpr int SAMPLESIZE = FieldPos(kProductFields, "SAMPLESIZE");
inline constexpr int DEADLINE = FieldPos(kProductFields, "DEADLINE");
inline constexpr int PREFERENCE = FieldPos(kProductFields, "PREFERENCE");
inline constexpr int DREFERENCE = FieldPos(kProductFields, "DREFERENCE");
inline constexpr int CUSTNO = FieldPos(kProductFields, "CUSTNO");
inline constexpr int RELEASEDBY = FieldPos(kProductFields, "RELEASEDBY");
inline constexpr int MOD = FieldPos(kProductFields, "MOD");
inline constexpr int PSW = FieldPos(kProductFields, "PSW");
// 31: positions run from 0 (RECID) to 30 (PSW).
inline constexpr int kCount = int(std::size(kProductFields));
// Width in digits of the two numeric fields.
inline constexpr int kVersionWidth = kProductFields[VERSION].length;
// Both widths come from the layout's length column, so widening a field there widens the range
// CheckNumberFits allows.
inline constexpr int kSampleSizeWidth = kProductFields[SAMPLESIZE].length;
}  // namespace product_fields

namespace list_fields {
// A five-digit number field; WriteListItem sets the list number here with SetAsInteger inside its
// write callback.
inline constexpr int LISTID = FieldPos(kListFields, "LISTID");
inline constexpr int LGROUP = FieldPos(kListFields, "LGROUP");
inline constexpr int LITEM = FieldPos(kListFields, "LITEM");
inline constexpr int LCOMMENT = FieldPos(kListFields, "LCOMMENT");
inline constexpr int LREADONLY = FieldPos(kListFields, "LREADONLY");
inline constexpr int LNODELETE = FieldPos(kListFields, "LNODELETE");
}  // namespace list_fields

namespace people_fields {
// Names are 100 wide, like the texts that take them, so a name copied into CREATEDBY or ARESPONS
// is never cut.
inline constexpr int PNAME = FieldPos(kPeopleFields, "PNAME");
inline constexpr int PJOB = FieldPos(kPeopleFields, "PJOB");
inline constexpr int PGROUP = FieldPos(kPeopleFields, "PGROUP");
inline constexpr int PEMAIL = FieldPos(kPeopleFields, "PEMAIL");
inline constexpr int PPHONE = FieldPos(kPeopleFields, "PPHONE");
inline constexpr int PADDRESS = FieldPos(kPeopleFields, "PADDRESS");
inline constexpr int PCOMPANY = FieldPos(kPeopleFields, "PCOMPANY");
inline constexpr int PDEPT = FieldPos(kPeopleFields, "PDEPT");
inline constexpr int PCOUNTRY = FieldPos(kPeopleFields, "PCOUNTRY");
inline constexpr int PCOMMENT = FieldPos(kPeopleFields, "PCOMMENT");
inline constexpr int PACTIVE = FieldPos(kPeopleFields, "PACTIVE");
inline constexpr int PINVOLVED = FieldPos(kPeopleFields, "PINVOLVED");
inline constexpr int PCREATE = FieldPos(kPeopleFields, "PCREATE");
inline constexpr int PAPPROVE = FieldPos(kPeopleFields, "PAPPROVE");
inline constexpr int PSUBMIT = FieldPos(kPeopleFields, "PSUBMIT");
inline constexpr int PRELEASE = FieldPos(kPeopleFields, "PRELEASE");
}  // namespace people_fields

namespace action_fields {
inline constexpr int FLAG = FieldPos(kActionFields, "FLAG");
// These share their names with product_fields::PARTNUMBER and VERSION but sit at other positions
// (1 and 2 here, 3 and 4 there). Bringing both namespaces in with using namespace would make these
// names ambiguous.
inline constexpr int PARTNUMBER = FieldPos(kActionFields, "PARTNUMBER");
inline constexpr int VERSION = FieldPos(kActionFields, "VERSION");
inline constexpr int AELEMENT = FieldPos(kActionFields, "AELEMENT");
inline constexpr int AACTION = FieldPos(kActionFields, "AACTION");
inline constexpr int ADETAILS = FieldPos(kActionFields, "ADETAILS");
inline constexpr int AREFERENCE = FieldPos(kActionFields, "AREFERENCE");
inline constexpr int ARESPONS = FieldPos(kActionFields, "ARESPONS");
inline constexpr int ADEADLINE = FieldPos(kActionFields, "ADEADLINE");
inline constexpr int ASTATUS = FieldPos(kActionFields, "ASTATUS");
// A logical field, read through FieldFlag like the product table's ACTIVE.
inline constexpr int CLOSED = FieldPos(kActionFields, "CLOSED");
// WriteAction treats an empty ACREATEDBY as a record without a creator and then fills ACREATEDON
// as well.
inline constexpr int ACREATEDBY = FieldPos(kActionFields, "ACREATEDBY");
inline constexpr int ACREATEDON = FieldPos(kActionFields, "ACREATEDON");
inline constexpr int AMODIFBY = FieldPos(kActionFields, "AMODIFBY");
inline constexpr int AMODIFON = FieldPos(kActionFields, "AMODIFON");
inline constexpr int ACLOSEDBY = FieldPos(kActionFields, "ACLOSEDBY");
inline constexpr int ACLOSEDON = FieldPos(kActionFields, "ACLOSEDON");
inline constexpr int ACOMMENT = FieldPos(kActionFields, "ACOMMENT");
}  // namespace action_fields

// The numbered choice lists (LISTID): the position of the list's name in the
// list item dialog's group box.
namespace lists {
// Each number equals the index of the list's name in the list item dialog's group box, which
// ChosenListId returns. Reordering the box's entries without these numbers changes the LISTID that
// new items get.
inline constexpr int Status = 0;
inline constexpr int ProductName = 1;
inline constexpr int Customer = 2;
inline constexpr int PPAPElement = 3;
inline constexpr int PPAPLevel = 4;
inline constexpr int SubmissionReason = 5;
inline constexpr int PeopleGroups = 6;
inline constexpr int Departments = 7;
inline constexpr int ActionStatus = 8;
inline constexpr int PPAPItems = 9;
inline constexpr int Contacts = 10;
// 11 lists, numbered 0 to 10.
inline constexpr int kCount = 11;
}  // namespace lists

}  // namespace qv
