// The one form of every seam's choice of backend: the system's, unless a
// test or the simulation put another one in its place. Each seam's choice is
// in a file of its own, so that a program that never calls a seam links
// neither its system backend nor the libraries that backend needs.
#pragma once

#define KORVEL_SEAM(Type, Get, Use, System)                             \
  static const Type *current##Get = nullptr;                            \
  const Type &Get() { return current##Get ? *current##Get : System(); } \
  void Use(const Type *seam) { current##Get = seam; }
