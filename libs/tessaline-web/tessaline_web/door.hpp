#pragma once

// The organisation's hosted door: its answers and addresses
// (`clients/door_answers.hpp`) and the door client (`clients/door_client.hpp`).

#include "tessaline_web/clients/door_answers.hpp"
#include "tessaline_web/clients/door_client.hpp"
