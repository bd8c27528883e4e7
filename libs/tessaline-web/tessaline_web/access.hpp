#pragma once

// How the web host gets the right to reach a machine: the access record
// every road answers (`access/records.hpp`), the pass keys
// (`access/keys.hpp`), machine and door passes with their mint locks and
// hold-offs (`access/passes.hpp`) and the organisation's brand
// (`access/brands.hpp`). The hosted core owns one `Passes` and one
// `Brands`.

#include "tessaline_web/access/brands.hpp"
#include "tessaline_web/access/keys.hpp"
#include "tessaline_web/access/passes.hpp"
#include "tessaline_web/access/records.hpp"
