/*
 * Default resolvers for a Resolvers value that has nothing plugged in. Each one ignores its
 * arguments and returns an empty outcome.
 */
#include "resolve/resolvers.h"

namespace morwent {

ParseOutcome Resolvers::unavailable_parse_service(AppContext&, const std::string&, const std::string&,
                                                  const std::string&, const std::string&) {
  return {};
}

UcBackupOutcome Resolvers::unavailable_uc_backup(AppContext&, const std::string&, const std::string&,
                                                 const std::string&) {
  return {};
}

}  // namespace morwent
