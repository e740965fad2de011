#pragma once
// The second link parser's URL for a "lanzouU" share line; no request is
// made, the download engine fetches it.

#include "resolve/resolvers.h"
#include "state/app_context.h"

namespace morwent {

// Uses share line 1 when its kind is "lanzouU", else share line 2 when that
// one is; otherwise does nothing and returns false. A code of "0" becomes
// empty in the line's code field. Writes direct_url, request_header and
// status_text ("OK") and shows the link as resolved.
bool lanzou_fallback(AppContext& ctx, const StillCurrent& current = always_current);

}  // namespace morwent
