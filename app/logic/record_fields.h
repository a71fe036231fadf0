// Field positions of the product, list, people and action tables, and the
// numbers of the choice lists. The program reaches these fields by position; the names
// are those of the table layouts (app/logic/table_layouts.cpp), which the filters
// and the grids' column titles use.
#pragma once

namespace qv {

namespace product_fields {
inline constexpr int RECID = 0;
inline constexpr int S_FLAG = 1;
inline constexpr int A_FLAG = 2;
inline constexpr int PARTNUMBER = 3;
inline constexpr int VERSION = 4;
inline constexpr int STATUS = 5;
inline constexpr int NAME = 6;
inline constexpr int CUSTOMER = 7;
inline constexpr int CONTACT = 8;
inline constexpr int PPAPLEVEL = 9;
inline constexpr int SUBMREASON = 10;
inline constexpr int CREATEDBY = 11;
inline constexpr int CREATEDON = 12;
inline constexpr int APPROVEDBY = 13;
inline constexpr int APPROVEDON = 14;
inline constexpr int SUBMITBY = 15;
inline constexpr int SUBMITON = 16;
inline constexpr int MODIFIEDBY = 17;
inline constexpr int MODIFIEDON = 18;
inline constexpr int ACTIVE = 19;
inline constexpr int COMMENT = 20;
inline constexpr int ATTACHMENT = 21;
inline constexpr int RELEASEDT = 22;
inline constexpr int SAMPLESIZE = 23;
inline constexpr int DEADLINE = 24;
inline constexpr int PREFERENCE = 25;
inline constexpr int DREFERENCE = 26;
inline constexpr int CUSTNO = 27;
inline constexpr int RELEASEDBY = 28;
inline constexpr int MOD = 29;
inline constexpr int PSW = 30;
inline constexpr int kCount = 31;
// Width in digits of the two numeric fields.
inline constexpr int kVersionWidth = 3;
inline constexpr int kSampleSizeWidth = 3;
}  // namespace product_fields

namespace list_fields {
inline constexpr int LISTID = 0;
inline constexpr int LGROUP = 1;
inline constexpr int LITEM = 2;
inline constexpr int LCOMMENT = 3;
inline constexpr int LREADONLY = 4;
inline constexpr int LNODELETE = 5;
}  // namespace list_fields

namespace people_fields {
inline constexpr int PNAME = 0;
inline constexpr int PJOB = 1;
inline constexpr int PGROUP = 2;
inline constexpr int PEMAIL = 3;
inline constexpr int PPHONE = 4;
inline constexpr int PADDRESS = 5;
inline constexpr int PCOMPANY = 6;
inline constexpr int PDEPT = 7;
inline constexpr int PCOUNTRY = 8;
inline constexpr int PCOMMENT = 9;
inline constexpr int PACTIVE = 10;
inline constexpr int PINVOLVED = 11;
inline constexpr int PCREATE = 12;
inline constexpr int PAPPROVE = 13;
inline constexpr int PSUBMIT = 14;
inline constexpr int PRELEASE = 15;
}  // namespace people_fields

namespace action_fields {
inline constexpr int FLAG = 0;
inline constexpr int PARTNUMBER = 1;
inline constexpr int VERSION = 2;
inline constexpr int AELEMENT = 3;
inline constexpr int AACTION = 4;
inline constexpr int ADETAILS = 5;
inline constexpr int AREFERENCE = 6;
inline constexpr int ARESPONS = 7;
inline constexpr int ADEADLINE = 8;
inline constexpr int ASTATUS = 9;
inline constexpr int CLOSED = 10;
inline constexpr int ACREATEDBY = 11;
inline constexpr int ACREATEDON = 12;
inline constexpr int AMODIFBY = 13;
inline constexpr int AMODIFON = 14;
inline constexpr int ACLOSEDBY = 15;
inline constexpr int ACLOSEDON = 16;
inline constexpr int ACOMMENT = 17;
}  // namespace action_fields

// The numbered choice lists (LISTID): the position of the list's name in the
// list item dialog's group box.
namespace lists {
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
inline constexpr int kCount = 11;
}  // namespace lists

}  // namespace qv
