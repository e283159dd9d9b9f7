/*
 * Checks the path from a raw capture to printed text: captureStack collects return addresses,
 * symbolize turns them into frames, and formatStackListing prints each frame with its source line,
 * using shortFunctionName for the name. The naming and listing tests use hand-made input and
 * temporary files. The capture tests go through a real chain of functions and so depend on debug
 * information and on calls that are not inlined. One of them also compares against the exact text
 * and position of a line in this source.
 */
#include "base/stack.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace vostrend::base {
namespace {

// Return types, parameters, template arguments and clone suffixes are cut. Capitalised qualifiers
// stay, as in Worker::Pool::take, while the namespaces before makeRecovery go. A constructor keeps
// its class even in lower case: thread::thread.
TEST(StackShortNameTest, StripsNamespacesParametersAndTemplates) {
  struct Case {
    std::string demangled;
    std::string expected;
  };
  // A lambda becomes .func with its number, and nesting adds another, as in
  // "Engine::run.func2.func1". The angle brackets in operator<, operator<< and operator-> belong
  // to the name and must not be counted as template brackets. The same holds for the parenthesised
  // comparison in Box<(3>2)>. An empty name gives three question marks.
  const std::vector<Case> cases = {
      {"", "???"},
      {"main", "main"},
      {"vostrend::web::Context::proceed()", "Context::proceed"},
      {"getAvatar(vostrend::web::Context&)", "getAvatar"},
      {"vostrend::web::makeRecovery(std::shared_ptr<vostrend::base::Logger>)::"
       "{lambda(vostrend::web::Context&)#1}::operator()(vostrend::web::Context&) const",
       "makeRecovery.func1"},
      {"vostrend::web::Engine::run()::{lambda()#2}::operator()() const::{lambda(int)#1}::"
       "operator()(int) const",
       "Engine::run.func2.func1"},
      {"vostrend::f()::{lambda()#1}::_FUN()", "f.func1"},
      {"std::function<void (int)>::operator()(int) const", "function::operator()"},
      {"std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> >::"
       "basic_string(char const*)",
       "basic_string::basic_string"},
      {"std::vector<int, std::allocator<int> >::~vector()", "vector::~vector"},
      {"std::__cxx11::basic_string<char>::_M_create(unsigned long&, unsigned long)", "_M_create"},
      {"vostrend::http::Worker::Pool::take(int)", "Worker::Pool::take"},
      {"std::vector<int, std::allocator<int> > vostrend::web::make<int>(int)", "make"},
      {"void vostrend::x::Widget::apply<vostrend::f()::{lambda(int)#1}>(vostrend::f()::"
       "{lambda(int)#1}) [clone .constprop.0]",
       "Widget::apply"},
      {"vostrend::web::Context::proceed() [clone .cold]", "Context::proceed"},
      {"(anonymous namespace)::f", "f"},
      {"vostrend::(anonymous namespace)::Handler::serve(int)", "Handler::serve"},
      {"operator()", "operator()"},
      {"operator<<", "operator<<"},
      {"std::basic_ostream<char>& std::operator<< <std::char_traits<char> >(std::basic_ostream<"
       "char>&, char const*)",
       "operator<<"},
      {"vostrend::web::operator<<(std::ostream&, vostrend::web::Context const&)", "operator<<"},
      {"std::thread::thread()", "thread::thread"},
      {"vostrend::web::Context::operator<(vostrend::web::Context const&) const",
       "Context::operator<"},
      {"vostrend::web::Context::operator->() const", "Context::operator->"},
      {"vostrend::web::Context::operator bool() const", "Context::operator bool"},
      {"operator new(unsigned long)", "operator new"},
      {"non-virtual thunk to vostrend::web::Writer::flush()", "Writer::flush"},
      {"vostrend::x::Box<(3>2)>::get()", "Box::get"},
      // Malformed input must come back as something, never hang or crash.
      {"(((", "((("},
      {"f(<<<", "f"},
      {"::", "::"},
      {"a::{lambda(", "a.func"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shortFunctionName(c.demangled), c.expected) << c.demangled;
  }
}

class StackListingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X characters in place, so the pattern has to be a writable array
    // and not a pointer to a literal.
    char pattern[] = "/tmp/stack_test_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string writeFile(const std::string& name, const std::string& content) {
    const std::string path = dir_ + "/" + name;
    // The stream is a temporary that is closed at the end of this statement, so the content is on
    // disk before the path is returned. Binary mode keeps the line endings as given.
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  std::string dir_;
};

TEST_F(StackListingTest, SourceLinesOfOneFile) {
  // Four lines with untidy edges: tabs, spaces and a CR around the text, an empty third line and a
  // last line without a line feed. The listing must trim them all.
  const std::string a = writeFile("a.cpp", "first\n \t second \r\n\n  last no newline\t");
  const std::string f = "vostrend::web::Context::proceed()";
  // An empty line that exists prints nothing after the colon, while a line number outside the
  // file, here 5, 0 and -1, prints three question marks. A frame without a function name keeps its
  // source text.
  const std::vector<StackFrame> frames = {
      {0x4a2f, a, 2, f}, {0x10, a, 1, f}, {0x11, a, 3, f},  {0x12, a, 4, ""},
      {0x13, a, 5, f},   {0x14, a, 0, f}, {0x15, a, -1, f},
  };
  EXPECT_EQ(formatStackListing(frames),
            a + ":2 (0x4a2f)\n\tContext::proceed: second\n" +   //
                a + ":1 (0x10)\n\tContext::proceed: first\n" +  //
                a + ":3 (0x11)\n\tContext::proceed: \n" +       //
                a + ":4 (0x12)\n\t???: last no newline\n" +     //
                a + ":5 (0x13)\n\tContext::proceed: ???\n" +    //
                a + ":0 (0x14)\n\tContext::proceed: ???\n" +    //
                a + ":-1 (0x15)\n\tContext::proceed: ???\n");
}

TEST_F(StackListingTest, LineAfterFinalLineFeedIsEmptyNotMissing) {
  const std::string a = writeFile("a.cpp", "x\n");
  // The text after the last line feed counts as a line, even when empty. "x\n" therefore has two
  // lines: the second prints as empty and the third is missing.
  EXPECT_EQ(formatStackListing({{1, a, 2, "f"}, {1, a, 3, "f"}}),
            a + ":2 (0x1)\n\tf: \n" + a + ":3 (0x1)\n\tf: ???\n");
}

TEST_F(StackListingTest, UnreadableOrUnknownFileGivesFirstLineOnly) {
  // When the file cannot be read, the second line of the entry is left out altogether, function
  // name included. An empty file name prints as a single question mark. The last address has all
  // bits set, to show that the full 64-bit width is printed.
  const std::vector<StackFrame> frames = {
      {0xabcdef, dir_ + "/missing.cpp", 7, "f"},
      {0x20, dir_, 1, "f"},  // a directory opens but cannot be read
      {0x0, "", 0, ""},
      {~std::uintptr_t{0}, "", 0, "g"},
  };
  EXPECT_EQ(formatStackListing(frames), dir_ + "/missing.cpp:7 (0xabcdef)\n" + dir_ +
                                            ":1 (0x20)\n?:0 (0x0)\n?:0 (0xffffffffffffffff)\n");
}

TEST_F(StackListingTest, SwitchesBetweenFilesAndKeepsLinesPastUnreadableOne) {
  const std::string a = writeFile("a.cpp", "a1\na2\na3\n");
  const std::string b = writeFile("b.cpp", "b1\nb2\n");
  const std::string missing = dir_ + "/gone.cpp";
  const std::vector<StackFrame> frames = {
      {1, a, 1, "f"}, {2, b, 2, "f"}, {3, a, 3, "f"}, {4, missing, 1, "f"}, {5, a, 2, "f"},
  };
  EXPECT_EQ(formatStackListing(frames), a + ":1 (0x1)\n\tf: a1\n" + b + ":2 (0x2)\n\tf: b2\n" + a +
                                            ":3 (0x3)\n\tf: a3\n" + missing + ":1 (0x4)\n" + a +
                                            ":2 (0x5)\n\tf: a2\n");
}

// A chain the compiler must keep: each level does work after its call, so no call is a tail
// call, and noinline keeps each a frame of its own.
constexpr int kCaptureLine = __LINE__ + 2;
[[gnu::noinline]] std::vector<std::uintptr_t> stackLevelInner(int skip) {
  std::vector<std::uintptr_t> pcs = captureStack(skip);
  // Counts as work after the call, although it emits no instruction. Keep the capture above
  // exactly two lines below kCaptureLine: a line added between them would break the expected line
  // number.
  asm volatile("");
  return pcs;
}

// Passes the addresses up unchanged. With skip 0 the innermost level comes first in the result,
// with skip 1 this one does.
[[gnu::noinline]] std::vector<std::uintptr_t> stackLevelMiddle(int skip) {
  std::vector<std::uintptr_t> pcs = stackLevelInner(skip);
  asm volatile("");
  return pcs;
}

[[gnu::noinline]] std::vector<std::uintptr_t> stackLevelOuter(int skip) {
  std::vector<std::uintptr_t> pcs = stackLevelMiddle(skip);
  asm volatile("");
  return pcs;
}

// Returns the index of the first frame whose full name contains the text, or frames.size() if
// there is none. Comparing with the size is therefore how the tests ask whether a function is
// present or absent.
std::size_t indexOf(const std::vector<StackFrame>& frames, const std::string& name) {
  const auto it = std::find_if(frames.begin(), frames.end(), [&](const StackFrame& frame) {
    return frame.function.find(name) != std::string::npos;
  });
  return static_cast<std::size_t>(it - frames.begin());
}

TEST(StackCaptureTest, SymbolizesTheCallChainInnermostFirst) {
  const std::vector<StackFrame> frames = symbolize(stackLevelOuter(0));
  // The three levels and the test body make four; the frames of the test framework may follow.
  ASSERT_GE(frames.size(), 4u);
  EXPECT_NE(frames[0].function.find("stackLevelInner"), std::string::npos) << frames[0].function;
  EXPECT_LT(indexOf(frames, "stackLevelInner"), indexOf(frames, "stackLevelMiddle"));
  EXPECT_LT(indexOf(frames, "stackLevelMiddle"), indexOf(frames, "stackLevelOuter"));
  // Needed beside the order checks: a missing outer level would get the index frames.size() and
  // still come after the middle one. Together the three comparisons prove that all the levels are
  // there.
  EXPECT_LT(indexOf(frames, "stackLevelOuter"), frames.size());
  // The capture leaves itself out, so the list starts at its caller.
  EXPECT_EQ(indexOf(frames, "captureStack"), frames.size());
  EXPECT_EQ(shortFunctionName(frames[0].function), "stackLevelInner");

  // Only the end of the path is compared, since its beginning depends on where the build ran.
  EXPECT_TRUE(frames[0].file.ends_with("tests/unit/stack_test.cpp")) << frames[0].file;
  // A return address lies after the call and could belong to the next line. The frame must name
  // the line of the call itself.
  EXPECT_EQ(frames[0].line, kCaptureLine);
  const std::string listing = formatStackListing(frames);
  // Stops right after "0x" because the address changes between builds and runs.
  const std::string head = frames[0].file + ":" + std::to_string(kCaptureLine) + " (0x";
  EXPECT_TRUE(listing.starts_with(head)) << listing;
  const std::size_t second = listing.find('\n') + 1;
  // This repeats the source line in stackLevelInner without its indentation, because the listing
  // reads that line from disk. Any edit there, even to spacing, has to be made here too.
  const std::string expectedSecond =
      "\tstackLevelInner: std::vector<std::uintptr_t> pcs = captureStack(skip);\n";
  EXPECT_EQ(listing.substr(second, expectedSecond.size()), expectedSecond) << listing;
}

TEST(StackCaptureTest, SkipDropsFramesAfterTheCaller) {
  // Skipping one frame drops the direct caller of captureStack, so the list starts one level
  // further out.
  const std::vector<StackFrame> frames = symbolize(stackLevelOuter(1));
  ASSERT_FALSE(frames.empty());
  EXPECT_NE(frames[0].function.find("stackLevelMiddle"), std::string::npos) << frames[0].function;
  EXPECT_EQ(indexOf(frames, "stackLevelInner"), frames.size());
}

[[gnu::noinline]] std::vector<StackFrame> lambdaHost() {
  // Calling through std::function and marking the lambda noinline gives it a frame of its own. It
  // is the first lambda in this function, which is where the 1 in the expected name comes from;
  // another one placed before it would change that number.
  std::function<std::vector<StackFrame>()> call = []() __attribute__((noinline)) {
    // captureStack runs with its default argument here, and the lambda's own frame is expected
    // first.
    std::vector<StackFrame> frames = symbolize(captureStack());
    asm volatile("");
    return frames;
  };
  std::vector<StackFrame> frames = call();
  asm volatile("");
  return frames;
}

TEST(StackCaptureTest, OutOfLineLambdaIsNamedAfterItsEnclosingFunction) {
  const std::vector<StackFrame> frames = lambdaHost();
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(shortFunctionName(frames[0].function), "lambdaHost.func1") << frames[0].function;
}

TEST(StackCaptureTest, ConcurrentCapturesFromManyThreads) {
  std::vector<std::thread> threads;
  // One counter for each of the 8 threads. A thread changes only its own element and the vector is
  // not resized, so no lock is needed.
  std::vector<int> found(8, 0);
  for (std::size_t i = 0; i < found.size(); ++i) {
    threads.emplace_back([&found, i] {
      for (int round = 0; round < 20; ++round) {
        const std::vector<StackFrame> frames = symbolize(stackLevelOuter(0));
        // Good rounds are counted instead of asserted inside the threads; an empty or wrongly
        // named capture just leaves the counter short.
        if (!frames.empty() && frames[0].function.find("stackLevelInner") != std::string::npos) {
          ++found[i];
        }
      }
    });
  }
  // All threads must finish before the counters are read. Each must then stand at 20, which makes
  // 160 correct captures in total.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(found, std::vector<int>(found.size(), 20));
}

}  // namespace
}  // namespace vostrend::base
