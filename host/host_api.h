// Symbols of the host framework live in the host process. The plug-in is built
// with hidden visibility, so the framework's classes are marked here to keep
// their vtables, typeinfo and functions resolvable from the loading process.
#pragma once

#define HOST_API __attribute__((visibility("default")))
