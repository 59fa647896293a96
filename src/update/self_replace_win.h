// The real file and process operations of the self-replacement: W functions
// with code page 936 paths, CreateProcessW with the path as application name.
#pragma once

#include "update/self_replace.h"

ReplacementSystem WindowsReplacementSystem();
