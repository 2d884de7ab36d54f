#pragma once
// The one exit for programming errors (broken invariants, misuse of an interface). Never called
// because of bytes from outside the program: those raise errors or are dropped.

#include <string>

// Prints "Fatal error: <message>: file <file>, line <line>" to standard error and aborts.
[[noreturn]] void fatalError(const std::string& message, const char* file = __builtin_FILE(),
                             int line = __builtin_LINE());
