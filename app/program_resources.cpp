#include "app/program_resources.h"

#include <QtGlobal>

// Q_INIT_RESOURCE must stand outside any namespace.
static void InitQuorvelResources() { Q_INIT_RESOURCE(quorvel); }

namespace qv {

void InitProgramResources() { InitQuorvelResources(); }

}  // namespace qv
