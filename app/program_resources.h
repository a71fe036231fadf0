// Files compiled into the program (resources/quorvel.qrc): the default message
// table and the language files the installation ships.
#pragma once

namespace qv {

// Registers the compiled-in files; safe to call more than once.
void InitProgramResources();

}  // namespace qv
