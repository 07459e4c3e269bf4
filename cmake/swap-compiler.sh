#!/bin/sh
# Runs one of CMake's compile or link lines with another compiler: the first
# argument is the compiler to use, the second the one CMake put in the line.
compiler=$1
shift 2
exec "$compiler" "$@"
