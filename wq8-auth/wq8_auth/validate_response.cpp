#include "wq8_auth/validate_response.hpp"

#include "json/record_impl.hpp"

// The reader of the validate answer, compiled once here.
TESSALINE_JSON_COMPILE(wq8_auth::ValidateResponse);
