/*
 * Hands out the version and source revision as compile-time macros, joined by version_line into
 * one string.
 */
#include "version/version.h"

#include "source_revision.h"

namespace version {

const char* project_version() {
  return ADW300_PROJECT_VERSION;
}

const char* source_revision() {
  return ADW300_SOURCE_REVISION;
}

// Builds a fresh std::string on each call; the two char pointers are static literals.
std::string version_line(const std::string& program) {
  return program + " " + project_version() + " (" + source_revision() + ")";
}

}  // namespace version
