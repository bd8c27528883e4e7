#include "tessaline_ui_contract/ops/slice_prefs.hpp"

#include "json/record_impl.hpp"

// The readers and writers of this family's records, compiled once here.
namespace slice = tessaline_ui_contract::ops::slice;
TESSALINE_JSON_COMPILE(slice::Prefs);
TESSALINE_JSON_COMPILE(slice::WritePrefs);
TESSALINE_JSON_COMPILE(slice::Subscription);
TESSALINE_JSON_COMPILE(slice::SubscriptionsRead);
TESSALINE_JSON_COMPILE(slice::SubscriptionAdd);
TESSALINE_JSON_COMPILE(slice::SubscriptionTarget);
TESSALINE_JSON_COMPILE(slice::SubscriptionChange);
