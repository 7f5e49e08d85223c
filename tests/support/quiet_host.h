// A host that keeps nothing: for runs where the device's diagnostic lines and
// requests would only be noise (benchmarks, heap counts, threads, fuzzing).
#pragma once

#include <iostream>
#include <streambuf>

#include "host/standin.h"

// A line that takes every request and never answers.
class DropRequests : public ModbusTransport {
 public:
  void submit(const ModbusRequest& /*request*/) override {}
};

// Accepts and forgets every character: no allocation and no state shared
// between writers on several threads. Unlike a null rdbuf it leaves the
// stream in a good state, as the plug-in sees it on the controller.
class NullBuffer : public std::streambuf {
 protected:
  int_type overflow(int_type c) override { return traits_type::not_eof(c); }
  std::streamsize xsputn(const char* /*text*/, std::streamsize count) override { return count; }
};

// Points std::cout at a NullBuffer while it lives. The plug-in still formats
// every line; only the writing to a terminal or pipe is left out.
class QuietStdout {
 public:
  QuietStdout() : saved_(std::cout.rdbuf(&null_)) {}
  ~QuietStdout() { std::cout.rdbuf(saved_); }
  QuietStdout(const QuietStdout&) = delete;
  QuietStdout& operator=(const QuietStdout&) = delete;

 private:
  NullBuffer null_;
  std::streambuf* saved_;
};
