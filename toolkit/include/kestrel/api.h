// KESTREL_API marks what libkestrel exports: the session block and the public
// procedures. The library is built with hidden visibility, so everything
// else in it stays private to it.
#pragma once

// The public headers use C++20 (std::string in constexpr contexts, <=>, ...).
#if !defined(__cplusplus) || __cplusplus < 202002L
#error "KESTREL's headers need C++20 or later: compile the door with -std=c++20 (or gnu++20, c++23, ...)"
#endif

#define KESTREL_API __attribute__((visibility("default")))
