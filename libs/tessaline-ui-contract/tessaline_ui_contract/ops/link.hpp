#pragma once

// The page link's records: the page a person has open and the page a
// message was written on (`link_context`), the messages of the link socket
// and its join route (`link_messages`), and the page blocks of prompt texts
// (`link_fences`).

#include "tessaline_ui_contract/ops/link_context.hpp"
#include "tessaline_ui_contract/ops/link_fences.hpp"
#include "tessaline_ui_contract/ops/link_messages.hpp"
