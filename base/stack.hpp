#pragma once
// Stacks for panic and crash reports, all in one include: capture and symbolizing
// (stack_capture.hpp), short function names (function_name.hpp) and the listing text
// (stack_listing.hpp).
#include "base/function_name.hpp"
#include "base/stack_capture.hpp"
#include "base/stack_listing.hpp"
