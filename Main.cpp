// gradebook: the record of a course in a grade book, and a fixed demonstration of it.

#include <cerrno>
// The header of std::size_t, though <cstdio> declares it as well.
#include <cstddef> // IWYU pragma: keep
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <utility>

#ifdef _WIN32
#include <io.h> // _close; _fileno comes from <cstdio>
#else
#include <unistd.h> // close, STDOUT_FILENO
#endif

// The record of one course: its name and the name of its tutor, each kept to at
// most maxNameLength bytes. An over-long text is cut and the cut is reported on
// standard output, where it appears in line with the rest of the program's output;
// the caller is not told.
class GradeBook {
public:
    // The longest name, in bytes, that is stored unchanged.
    static constexpr std::size_t maxNameLength = 15;
    // The warnings print the limit in their fixed texts.
    // NOLINTNEXTLINE(*-magic-numbers): the number that the texts print
    static_assert(maxNameLength == 15, "the warnings' texts say 15: a new limit needs new texts");

    GradeBook() = default;

    // Both texts pass through their setters, so a record is born already cut,
    // and a name's warning comes before a tutor's.
    GradeBook(std::string name, std::string tutor)
    {
        setCourseName(std::move(name));
        setCourseTutor(std::move(tutor));
    }

    void setCourseName(std::string name)
    {
        if (name.size() <= maxNameLength) {
            courseName = std::move(name);
            return;
        }
        // The cut counts bytes: a multi-byte character across the limit is split.
        // assign copies the first 15 bytes into the record's own string, which
        // needs no block of its own for them; the argument's heap block, which
        // holds the whole long text, is freed with the argument.
        courseName.assign(name, 0, maxNameLength);
        std::cout << "Name " << name << " exceds maximum length (15).\n"
                  << "Limiting courseName to first 15 characters.\n"
                  << std::endl;
    }

    std::string getCourseName() { return courseName; }

    void setCourseTutor(std::string tutor)
    {
        if (tutor.size() <= maxNameLength) {
            courseTutor = std::move(tutor);
            return;
        }
        courseTutor.assign(tutor, 0, maxNameLength);
        std::cout << std::endl
                  << "Name \"" << tutor << "\" exceds maximum length 15.\n"
                  << "Limiting courseTutor to first 15 characters.\n"
                  << std::endl;
    }

    std::string getCourseTutor() { return courseTutor; }

    void displayMessage()
    {
        std::cout << "Welcome to the grade book for\n"
                  << getCourseName() << "!" << std::endl
                  << "This course is presented by: " << getCourseTutor() << "!" << std::endl
                  << std::endl;
    }

private:
    std::string courseName;
    std::string courseTutor;
};

namespace {

// Closes the descriptor of standard output and returns 0, or -1 with errno set.
int closeStandardOutput()
{
#ifdef _WIN32
    return _close(_fileno(stdout));
#else
    return close(STDOUT_FILENO);
#endif
}

// The program's output is its whole result, so a run that lost any of it must
// not report success. The flush writes out what is pending; then each check
// catches a loss of its own. Only the descriptor is closed, so that std::cout
// and stdout stay usable for the runtime's flushes at exit, which find nothing
// left. The reason printed is errno as the failed call left it, none when 0.
int outputStatus()
{
    std::cout.flush();
    const bool written =
        // Bad when a write failed where C stdio fills blocks (a file, a
        // pipe), or when the stream itself failed.
        std::cout
        // Set when a write failed where C stdio writes by lines (a terminal,
        // stdbuf -oL), which leaves std::cout good.
        && std::ferror(stdout) == 0
        // Fails where a file system such as NFS reports a failed write only
        // at the close.
        && closeStandardOutput() == 0;
    if (written) {
        return EXIT_SUCCESS;
    }
    const int reason = errno;
    std::string message = "gradebook: cannot write to standard output";
    if (reason != 0) {
        message += ": ";
        message += std::strerror(reason);
    }
    message += '\n';
    std::cerr << message;
    return EXIT_FAILURE;
}

} // namespace

int main()
{
    auto gradeBook1 = std::make_unique<GradeBook>("CS101 Introduction in C++", "Tutor 1");
    auto gradeBook2 = std::make_unique<GradeBook>("CS102 C++ Structures", "Tutor 2");

    gradeBook1->displayMessage();
    gradeBook2->displayMessage();

    std::cout << "gradeBook1's initial course name is: " << gradeBook1->getCourseName()
              << "\ngradeBook2's ini?tial course name is: " << gradeBook2->getCourseName()
              << std::endl;
    std::cout << std::endl;

    gradeBook1->setCourseName("CS101 C++ Programming");
    std::cout << "\ngradeBook1's course name is: " << gradeBook1->getCourseName()
              << "\ngradeBook2's course name is: " << gradeBook2->getCourseName() << std::endl;

    // Released explicitly, first record first.
    gradeBook1.reset();
    gradeBook2.reset();

    return outputStatus();
}
