// The version the shell reports, passes to its sidecar and hands to the update helper. It
// sits alone in this file so that a test build of the next version can link its own
// definition in place of this one.
#include "updater/journal.hpp"

#ifndef LUMACREST_APP_VERSION
#define LUMACREST_APP_VERSION "1.4.3"
#endif

namespace lumacrest::updater {

const std::string_view APP_VERSION = LUMACREST_APP_VERSION;

}  // namespace lumacrest::updater
