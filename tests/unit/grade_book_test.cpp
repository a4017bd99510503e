// Tests of the course record and of the demonstration run, in process.

#include "gtest/gtest.h"

#include <array>
#include <cerrno>
// The header of std::size_t, though <cstdio> declares it as well.
#include <cstddef> // IWYU pragma: keep
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <new>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

// Windows gives the POSIX calls on descriptors its own names, with a leading
// underscore.
// NOLINTBEGIN(cppcoreguidelines-macro-usage): it makes a name, which a function cannot
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#define DESCRIPTOR_CALL(name) _##name
#else
#include <unistd.h>
#define DESCRIPTOR_CALL(name) name
#endif
// NOLINTEND(cppcoreguidelines-macro-usage)

// The class lives only in the program's source, which comes in here with its
// main renamed, so that GoogleTest's main runs the tests. Every header that it
// includes is already in, so the rename reaches its own code alone.
#define main gradebookMain
#include "../../Main.cpp" // NOLINT(bugprone-suspicious-include): the program is one source file by design
#undef main

#include "expected_output.h"

namespace {

using namespace std::string_literals;

// Every allocation and free in this binary passes through the operators below,
// so a test can count the blocks that one call takes and gives back.
// NOLINTBEGIN(cppcoreguidelines-avoid-non-const-global-variables): the operators must reach them
std::size_t allocationCount = 0;
std::size_t freeCount = 0;
// NOLINTEND(cppcoreguidelines-avoid-non-const-global-variables)

struct BlockCounts {
    std::size_t allocated;
    std::size_t freed;
};

bool operator==(BlockCounts left, BlockCounts right)
{
    return left.allocated == right.allocated && left.freed == right.freed;
}

void PrintTo(BlockCounts counts, std::ostream* out)
{
    *out << counts.allocated << " allocated, " << counts.freed << " freed";
}

// Above 0 where the debug mode of MSVC's C++ library is on, which allocates
// blocks of its own.
int iteratorDebugLevel()
{
#ifdef _ITERATOR_DEBUG_LEVEL
    return _ITERATOR_DEBUG_LEVEL;
#else
    return 0;
#endif
}

template <typename Call>
BlockCounts blocksDuring(Call call)
{
    const BlockCounts before{allocationCount, freeCount};
    call();
    return {allocationCount - before.allocated, freeCount - before.freed};
}

} // namespace

// A replacement operator new hands out raw blocks from malloc.
// NOLINTBEGIN(cppcoreguidelines-no-malloc,cppcoreguidelines-owning-memory)
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
// Inlined, these pair malloc with operator delete and operator new with free.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void* operator new(std::size_t size)
{
    ++allocationCount;
    if (void* block = std::malloc(size == 0 ? 1 : size)) {
        return block;
    }
    throw std::bad_alloc();
}

void operator delete(void* block) noexcept
{
    if (block != nullptr) {
        ++freeCount;
    }
    std::free(block);
}

void operator delete(void* block, std::size_t /*size*/) noexcept
{
    operator delete(block);
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
// NOLINTEND(cppcoreguidelines-no-malloc,cppcoreguidelines-owning-memory)

namespace {

// The descriptor of standard output, and the calls on descriptors. Functions, not
// pointers to the C library's own: with a C runtime in a DLL, the address of its
// function is not a constant.
constexpr int standardOutput = 1;
int duplicate(int descriptor)
{
    return DESCRIPTOR_CALL(dup)(descriptor);
}
int duplicateOnto(int descriptor, int target)
{
    return DESCRIPTOR_CALL(dup2)(descriptor, target);
}
int closeDescriptor(int descriptor)
{
    return DESCRIPTOR_CALL(close)(descriptor);
}

// A new pipe's two descriptors, the end to read first; -1 for both when none
// could be made.
std::array<int, 2> makePipe()
{
    std::array<int, 2> ends{-1, -1};
#ifdef _WIN32
    const int made = _pipe(ends.data(), 4096, _O_BINARY);
#else
    const int made = pipe(ends.data());
#endif
    if (made != 0) {
        ends = {-1, -1};
    }
    return ends;
}

// Everything that can be read from a descriptor, up to its end.
std::string readToTheEnd(int descriptor)
{
    std::string text;
    std::array<char, 256> chunk{};
    for (;;) {
#ifdef _WIN32
        const int count = _read(descriptor, chunk.data(), static_cast<unsigned>(chunk.size()));
#else
        const ssize_t count = read(descriptor, chunk.data(), chunk.size());
#endif
        if (count <= 0) {
            return text;
        }
        text.append(chunk.data(), static_cast<std::size_t>(count));
    }
}

// A run closes standard output's descriptor. This keeps a copy of it for its
// lifetime and puts it back when it ends, also when a test fails, so that the
// test runner's own later output still arrives.
class KeptStandardOutput {
public:
    KeptStandardOutput() : copy(duplicate(standardOutput)) {}
    ~KeptStandardOutput()
    {
        if (copy >= 0) {
            static_cast<void>(duplicateOnto(copy, standardOutput));
            static_cast<void>(closeDescriptor(copy));
        }
    }
    KeptStandardOutput(const KeptStandardOutput&) = delete;
    KeptStandardOutput& operator=(const KeptStandardOutput&) = delete;
    KeptStandardOutput(KeptStandardOutput&&) = delete;
    KeptStandardOutput& operator=(KeptStandardOutput&&) = delete;

    [[nodiscard]] bool kept() const { return copy >= 0; }

private:
    int copy;
};

// Owns a descriptor and closes it when it ends, also when a test fails.
class OwnedDescriptor {
public:
    explicit OwnedDescriptor(int owned) : descriptor(owned) {}
    ~OwnedDescriptor() { close(); }
    OwnedDescriptor(const OwnedDescriptor&) = delete;
    OwnedDescriptor& operator=(const OwnedDescriptor&) = delete;
    OwnedDescriptor(OwnedDescriptor&&) = delete;
    OwnedDescriptor& operator=(OwnedDescriptor&&) = delete;

    [[nodiscard]] int get() const { return descriptor; }

    void close()
    {
        if (descriptor >= 0) {
            static_cast<void>(closeDescriptor(descriptor));
            descriptor = -1;
        }
    }

private:
    int descriptor;
};

// Stands in the recorded output wherever a flush had something to write out,
// which is where standard output makes one write.
const char* const flushMark = "{flush}";

// Keeps everything written to it. Its text has room reserved, so recording
// output allocates nothing during the measured calls.
class RecordingBuffer : public std::streambuf {
public:
    RecordingBuffer() { recorded.reserve(4096); }

    std::string take()
    {
        std::string result = recorded;
        recorded.clear();
        pending = false;
        return result;
    }

protected:
    int_type overflow(int_type character) override
    {
        if (!traits_type::eq_int_type(character, traits_type::eof())) {
            recorded += traits_type::to_char_type(character);
            pending = true;
        }
        return traits_type::not_eof(character);
    }

    std::streamsize xsputn(const char* text, std::streamsize count) override
    {
        recorded.append(text, static_cast<std::size_t>(count));
        pending = pending || count > 0;
        return count;
    }

    int sync() override
    {
        if (pending) {
            recorded += flushMark;
            pending = false;
        }
        return 0;
    }

private:
    std::string recorded;
    bool pending = false;
};

// Sends a standard stream to a RecordingBuffer for its lifetime, and puts the
// stream back as it was when it ends, also when a test fails.
class CapturedStream {
public:
    explicit CapturedStream(std::ostream& captured)
        : stream(captured), saved(captured.rdbuf(&buffer))
    {
    }
    ~CapturedStream()
    {
        stream.rdbuf(saved);
        stream.clear();
    }
    CapturedStream(const CapturedStream&) = delete;
    CapturedStream& operator=(const CapturedStream&) = delete;
    CapturedStream(CapturedStream&&) = delete;
    CapturedStream& operator=(CapturedStream&&) = delete;

    // What was written since the last take, with a flushMark at each flush.
    std::string take() { return buffer.take(); }

private:
    RecordingBuffer buffer;
    std::ostream& stream;
    std::streambuf* saved;
};

std::string nameWarning(const std::string& given)
{
    return "Name "s + given + " exceds maximum length (15).\n"
           + "Limiting courseName to first 15 characters.\n\n" + flushMark;
}

std::string tutorWarning(const std::string& given)
{
    return "\n"s + flushMark + "Name \"" + given + "\" exceds maximum length 15.\n"
           + "Limiting courseTutor to first 15 characters.\n\n" + flushMark;
}

std::string welcomeBlock(const std::string& name, const std::string& tutor)
{
    return "Welcome to the grade book for\n"s + name + "!\n" + flushMark
           + "This course is presented by: " + tutor + "!\n" + flushMark + "\n" + flushMark;
}

// The interface of the record is fixed as it stands: texts go in and come out
// by value, and no operation is virtual or const. Callers are built against
// exactly these signatures.
static_assert(!std::is_polymorphic_v<GradeBook>, "GradeBook has no virtual operation");
static_assert(std::is_default_constructible_v<GradeBook>, "GradeBook() makes an empty record");
static_assert(std::is_constructible_v<GradeBook, std::string, std::string>,
              "a GradeBook can be made from two std::string texts");
static_assert(
    std::is_same_v<decltype(&GradeBook::setCourseName), void (GradeBook::*)(std::string)>,
    "the fixed interface is void setCourseName(std::string): the text by value, no result");
static_assert(
    std::is_same_v<decltype(&GradeBook::setCourseTutor), void (GradeBook::*)(std::string)>,
    "the fixed interface is void setCourseTutor(std::string): the text by value, no result");
static_assert(std::is_same_v<decltype(&GradeBook::getCourseName), std::string (GradeBook::*)()>,
              "the fixed interface is std::string getCourseName(): a copy, and not const");
static_assert(std::is_same_v<decltype(&GradeBook::getCourseTutor), std::string (GradeBook::*)()>,
              "the fixed interface is std::string getCourseTutor(): a copy, and not const");
static_assert(std::is_same_v<decltype(&GradeBook::displayMessage), void (GradeBook::*)()>,
              "the fixed interface is void displayMessage(): no result, and not const");

class GradeBookTest : public ::testing::Test {
protected:
    CapturedStream output{std::cout};
};

// One setter given one text: what it stores, what it prints, and that the other
// field stays as it was.
struct SetterCase {
    const char* label;
    void (GradeBook::*set)(std::string);
    std::string (GradeBook::*get)();
    std::string (GradeBook::*other)();
    std::string given;
    std::string stored;
    std::string printed;
};

// Names a case by its label in test names and failure messages.
void PrintTo(const SetterCase& setterCase, std::ostream* out)
{
    *out << setterCase.label;
}

std::vector<SetterCase> setterCases()
{
    const auto name = &GradeBook::setCourseName;
    const auto tutor = &GradeBook::setCourseTutor;
    const auto getName = &GradeBook::getCourseName;
    const auto getTutor = &GradeBook::getCourseTutor;
    // 14 bytes, then a two-byte character that straddles the limit.
    const std::string accented = "Cours de franc\xC3\xA7";
    const std::string withNul("CS101\0Basics and more", 21);
    return {
        {"NameEmpty", name, getName, getTutor, "", "", ""},
        {"NameOfFifteenBytesKept", name, getName, getTutor, "CS101 Basics 15", "CS101 Basics 15",
         ""},
        {"NameOfSixteenBytesCut", name, getName, getTutor, "CS101 Basics 16!", "CS101 Basics 16",
         nameWarning("CS101 Basics 16!")},
        {"NameCutThroughATwoByteCharacter", name, getName, getTutor, accented, "Cours de franc\xC3",
         nameWarning(accented)},
        {"NameNulByteCountsAsAByte", name, getName, getTutor, withNul, withNul.substr(0, 15),
         nameWarning(withNul)},
        {"TutorEmpty", tutor, getTutor, getName, "", "", ""},
        {"TutorOfFifteenBytesKept", tutor, getTutor, getName, "Prof. Ada Byron", "Prof. Ada Byron",
         ""},
        {"TutorOfSixteenBytesCut", tutor, getTutor, getName, "Prof. Ada Byron!", "Prof. Ada Byron",
         tutorWarning("Prof. Ada Byron!")},
        {"TutorCutThroughATwoByteCharacter", tutor, getTutor, getName, accented,
         "Cours de franc\xC3", tutorWarning(accented)},
        {"TutorNulByteCountsAsAByte", tutor, getTutor, getName, withNul, withNul.substr(0, 15),
         tutorWarning(withNul)},
    };
}

class SetterTest : public GradeBookTest, public ::testing::WithParamInterface<SetterCase> {};

TEST_P(SetterTest, StoresAtMostFifteenBytesAndWarnsOnlyWhenItCuts)
{
    const SetterCase& example = GetParam();
    GradeBook book("Old course", "Old tutor");
    const std::string otherBefore = (book.*example.other)();
    output.take();

    (book.*example.set)(example.given);

    EXPECT_EQ(output.take(), example.printed);
    EXPECT_EQ((book.*example.get)(), example.stored);
    EXPECT_EQ((book.*example.other)(), otherBefore);
    EXPECT_EQ(output.take(), "") << "a getter printed something";
}

INSTANTIATE_TEST_SUITE_P(BothFields, SetterTest, ::testing::ValuesIn(setterCases()),
                         [](const ::testing::TestParamInfo<SetterCase>& instance) {
                             return std::string(instance.param.label);
                         });

TEST_F(GradeBookTest, ConstructorCutsTheNameThenTheTutorAndWarnsInThatOrder)
{
    struct Case {
        std::string name;
        std::string tutor;
        std::string storedName;
        std::string storedTutor;
        std::string printed;
    };
    const std::string longName = "CS101 Introduction in C++";
    const std::string longTutor = "Professor Grace Hopper";
    const std::vector<Case> cases = {
        {"CS101", "Tutor 1", "CS101", "Tutor 1", ""},
        {longName, "Tutor 1", "CS101 Introduct", "Tutor 1", nameWarning(longName)},
        {"CS101", longTutor, "CS101", "Professor Grace", tutorWarning(longTutor)},
        {longName, longTutor, "CS101 Introduct", "Professor Grace",
         nameWarning(longName) + tutorWarning(longTutor)},
    };
    for (const Case& example : cases) {
        SCOPED_TRACE("name \"" + example.name + "\", tutor \"" + example.tutor + "\"");
        GradeBook book(example.name, example.tutor);
        EXPECT_EQ(output.take(), example.printed);
        EXPECT_EQ(book.getCourseName(), example.storedName);
        EXPECT_EQ(book.getCourseTutor(), example.storedTutor);
    }
}

TEST_F(GradeBookTest, DefaultRecordIsEmptyAndPrintsNothingUntilAsked)
{
    GradeBook book;
    EXPECT_EQ(book.getCourseName(), "");
    EXPECT_EQ(book.getCourseTutor(), "");
    EXPECT_EQ(output.take(), "");
}

TEST_F(GradeBookTest, WelcomeBlockNamesCourseAndTutorAndFlushesEveryLineButTheFirst)
{
    GradeBook empty;
    empty.displayMessage();
    EXPECT_EQ(output.take(), welcomeBlock("", ""));

    GradeBook cut("CS102 C++ Structures", "Tutor 2");
    output.take();
    cut.displayMessage();
    EXPECT_EQ(output.take(), welcomeBlock("CS102 C++ Struc", "Tutor 2"));
}

TEST_F(GradeBookTest, KeepsNoBlockForACutTextAndFreesTheArgument)
{
    // The level is the platform's own, so it is constant in each build.
    // cppcheck-suppress knownConditionTrueFalse
    if (const int level = iteratorDebugLevel(); level > 0) {
        GTEST_SKIP() << "the debug mode of this C++ library (_ITERATOR_DEBUG_LEVEL " << level
                     << ") gives each string a bookkeeping block of its own";
    }
    std::string longName(40, 'n');
    std::string longTutor(40, 't');
    std::optional<GradeBook> book(std::in_place);
    const BlockCounts none{0, 0};
    const BlockCounts argumentFreed{0, 1};

    EXPECT_EQ(blocksDuring([&] { book->setCourseName(std::move(longName)); }), argumentFreed);
    EXPECT_EQ(blocksDuring([&] { book->setCourseTutor(std::move(longTutor)); }), argumentFreed);
    EXPECT_EQ(book->getCourseName(), std::string(15, 'n'));
    EXPECT_EQ(book->getCourseTutor(), std::string(15, 't'));
    EXPECT_EQ(blocksDuring([&] { static_cast<void>(book->getCourseName()); }), none);
    EXPECT_EQ(blocksDuring([&] { static_cast<void>(book->getCourseTutor()); }), none);
    EXPECT_EQ(blocksDuring([&] { book->displayMessage(); }), none);
    EXPECT_EQ(blocksDuring([&] { book.reset(); }), none) << "the record kept a block of its own";

    EXPECT_EQ(blocksDuring([] { GradeBook built(std::string(30, 'n'), "Tutor 1"); }),
              (BlockCounts{1, 1}))
        << "only the long argument itself may take a block, and it must be given back";
}

TEST(DemonstrationRunTest, PrintsTheTranscriptWithTwelveFlushesEachAtALineEndAndReturnsZero)
{
    std::string recorded;
    {
        KeptStandardOutput standardOutputCopy;
        ASSERT_TRUE(standardOutputCopy.kept()) << "cannot duplicate standard output";
        CapturedStream output(std::cout);
        EXPECT_EQ(gradebookMain(), EXIT_SUCCESS);
        recorded = output.take();
#ifndef _WIN32
        // Windows runtimes stop a program that hands them a closed descriptor.
        const int probe = duplicate(standardOutput);
        EXPECT_EQ(probe, -1) << "the run left standard output open";
        if (probe >= 0) {
            static_cast<void>(closeDescriptor(probe));
        }
#endif
    }

    std::string text;
    std::size_t flushes = 0;
    const std::string mark = flushMark;
    for (std::size_t at = 0; at < recorded.size();) {
        if (recorded.compare(at, mark.size(), mark) == 0) {
            EXPECT_TRUE(!text.empty() && text.back() == '\n')
                << "a flush that does not end a line, after byte " << text.size();
            ++flushes;
            at += mark.size();
        } else {
            text += recorded[at++];
        }
    }
    EXPECT_EQ(text, expectedOutput);
    EXPECT_EQ(flushes, 12U) << "one flush for each line that the run ends with std::endl";
}

// A std::cout that has gone bad writes nothing and tells C stdio nothing, so the
// run lost all of its output and must say so. Nothing failed that set errno, so
// no reason is named.
TEST(OutputStatusTest, ReportsARunWhoseOutputStreamIsAlreadyBad)
{
    KeptStandardOutput standardOutputCopy;
    ASSERT_TRUE(standardOutputCopy.kept()) << "cannot duplicate standard output";
    CapturedStream output(std::cout);
    CapturedStream error(std::cerr);
    std::cout.setstate(std::ios::badbit);
    errno = 0;

    EXPECT_EQ(gradebookMain(), EXIT_FAILURE);
    EXPECT_EQ(output.take(), "");
    EXPECT_EQ(error.take(), "gradebook: cannot write to standard output\n"s + flushMark)
        << "one line, written at once";
}

// Output still held in a buffer is written out before the descriptor is closed;
// after the close it would be lost while the run reported success.
TEST(OutputStatusTest, WritesOutPendingOutputBeforeItClosesStandardOutput)
{
    static_cast<void>(std::fflush(stdout)); // the test runner's own lines go where they belong
    const std::array<int, 2> ends = makePipe();
    OwnedDescriptor reading(ends[0]);
    OwnedDescriptor writing(ends[1]);
    ASSERT_NE(reading.get(), -1) << "cannot make a pipe";
    {
        KeptStandardOutput standardOutputCopy;
        ASSERT_TRUE(standardOutputCopy.kept()) << "cannot duplicate standard output";
        ASSERT_NE(duplicateOnto(writing.get(), standardOutput), -1)
            << "cannot send standard output to a pipe";

        std::cout << "pending";
        EXPECT_EQ(outputStatus(), EXIT_SUCCESS);
    }
    writing.close();
    EXPECT_EQ(readToTheEnd(reading.get()), "pending");
}

} // namespace
