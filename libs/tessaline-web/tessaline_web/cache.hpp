#pragma once

// The per-viewer tables every hosted handler shares: the key they are filed
// under (`viewer_key.hpp`), the per-viewer cache (`viewer_cache.hpp`), the
// page-read cache (`page_cache.hpp`), the request budgets (`limit.hpp`) and
// the live-view slots (`live_slots.hpp`). The page contexts are their own
// module (`tessaline_web/page_context/page_context.hpp`).

#include "tessaline_web/cache/limit.hpp"
#include "tessaline_web/cache/live_slots.hpp"
#include "tessaline_web/cache/page_cache.hpp"
#include "tessaline_web/cache/viewer_cache.hpp"
#include "tessaline_web/cache/viewer_key.hpp"
