#pragma once

// The organisation's hosted door: its answers and addresses
// (`door/answers.hpp`) and the door client (`door/client.hpp`).

#include "tessaline_web/door/answers.hpp"
#include "tessaline_web/door/client.hpp"
