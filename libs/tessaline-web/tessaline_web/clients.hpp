#pragma once

// The platform's machine registry as the web host asks it: the failure
// vocabulary (`failure.hpp`), the registry's records (`records.hpp`), how a
// request is sent and its answer read (`registry.hpp`), the machine
// directory with grants, members and sharing writes (`directory.hpp`), the
// platform clients (`platform.hpp`), the tunnel client (`tunnel.hpp`), the
// viewer (`viewer.hpp`) and credential fingerprints (`secret.hpp`).

#include "tessaline_web/clients/directory.hpp"
#include "tessaline_web/clients/failure.hpp"
#include "tessaline_web/clients/platform.hpp"
#include "tessaline_web/clients/records.hpp"
#include "tessaline_web/clients/registry.hpp"
#include "tessaline_web/cache/secret.hpp"
#include "tessaline_web/clients/tunnel.hpp"
#include "tessaline_web/clients/viewer.hpp"
