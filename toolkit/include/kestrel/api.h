// KESTREL_API marks what libkestrel exports: the session block and the public
// procedures. The library is built with hidden visibility, so everything
// else in it stays private to it.
#pragma once

#define KESTREL_API __attribute__((visibility("default")))
