#pragma once

// What a host object prints about results and exceptions on its console (the binding's
// console for client/ConsoleReport.hpp). Texts reach the console as they are, never as formats.

#include "client/Result.hpp"

#include "host/max/MaxApi.hpp"

namespace vesk::max::impl {

using namespace client;

// Errors always; warnings when forced or when the object's warnings are on.
void printResult(t_object* x, const Result& result, bool force, bool warnings);

// Prints the result; true when it lets the caller go on (success or warning).
bool checkResult(t_object* x, const Result& result);

// Called inside a catch block: the exception being handled becomes an error.
void reportException(t_object* x, const char* context) noexcept;

} // namespace vesk::max::impl
