// A library that a test preloads into the program (LD_PRELOAD) to make one of
// its allocations fail. It stands in for malloc, which operator new calls, and
// fails the call that GRADEBOOK_FAIL_ALLOCATION numbers, 1 being the first,
// with ENOMEM; every other call goes on to the C library's malloc. The failed
// call, with its size, is written to the file that GRADEBOOK_FAILED_ALLOCATION
// names, so that a test can tell a run that made that many calls from one that
// made fewer.
//
// For glibc, whose own malloc is reached as __libc_malloc: looking it up with
// dlsym could itself call malloc. The count has no lock, as the program runs
// one thread.

#include <array>
#include <cerrno>
// The header of std::size_t, though <cstdlib> declares it as well.
#include <cstddef> // IWYU pragma: keep
#include <cstdlib>
#include <string_view>

#include <fcntl.h>
#include <unistd.h>

// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp): glibc's own
extern "C" void* __libc_malloc(std::size_t size);

namespace {

// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables): malloc keeps it between calls
std::size_t callCount = 0;

// The number in the variable, or 0 when it is unset or not a number.
std::size_t numberIn(const char* name)
{
    const char* value = std::getenv(name); // NOLINT(concurrency-mt-unsafe): single-threaded
    if (value == nullptr) {
        return 0;
    }
    std::size_t number = 0;
    for (const char digit : std::string_view(value)) {
        if (digit < '0' || digit > '9') {
            return 0;
        }
        number = number * 10 + static_cast<std::size_t>(digit - '0');
    }
    return number;
}

// A line of text built in place: it allocates nothing, as it is made inside
// malloc. What does not fit is left out.
class Line {
public:
    void appendText(std::string_view text)
    {
        for (const char character : text) {
            appendCharacter(character);
        }
    }

    void appendNumber(std::size_t number)
    {
        std::size_t place = 1;
        while (number / place >= 10) {
            place *= 10;
        }
        for (; place != 0; place /= 10) {
            appendCharacter(static_cast<char>('0' + number / place % 10));
        }
    }

    [[nodiscard]] const char* data() const { return characters.data(); }
    [[nodiscard]] std::size_t size() const { return length; }

private:
    void appendCharacter(char character)
    {
        if (length < characters.size()) {
            characters.at(length++) = character;
        }
    }

    std::array<char, 96> characters{};
    std::size_t length = 0;
};

void reportFailedCall(std::size_t call, std::size_t size)
{
    // NOLINTNEXTLINE(concurrency-mt-unsafe): single-threaded
    const char* path = std::getenv("GRADEBOOK_FAILED_ALLOCATION");
    if (path == nullptr) {
        return;
    }
    Line line;
    line.appendText("failed allocation ");
    line.appendNumber(call);
    line.appendText(" of ");
    line.appendNumber(size);
    line.appendText(" bytes\n");
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg): open is variadic
    const int file = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // A failed call that goes unrecorded would let its run pass for a full one.
    if (file < 0) {
        std::abort();
    }
    const bool written = write(file, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    if (close(file) != 0 || !written) {
        std::abort();
    }
}

} // namespace

extern "C" void* malloc(std::size_t size) noexcept
{
    ++callCount;
    if (callCount == numberIn("GRADEBOOK_FAIL_ALLOCATION")) {
        reportFailedCall(callCount, size);
        errno = ENOMEM;
        return nullptr;
    }
    return __libc_malloc(size);
}
