// gradebook: the record of a course in a grade book, and a fixed demonstration of it.

#include <cerrno>
#include <cstddef>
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
        // The kept bytes fit a string's inline buffer (15 bytes or more in the
        // common C++ libraries), so the record keeps no block for them and the
        // long text's block is freed with the argument.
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

// The program's output is its whole result, so a run whose output was lost must
// not report success. std::cout writes through C stdio, and a failed write or
// flush there sets the error indicator of stdout; where stdio holds the text
// until std::cout flushes it (a file, a pipe), std::cout goes bad as well. The
// flush writes out whatever is still pending, so that closing the descriptor
// cannot drop it. A std::cout that has gone bad on its own writes nothing at
// all, and C stdio never learns of it.
//
// A file system such as NFS may accept every write and report a failed commit
// only when the file is closed (close(2) says so), so the descriptor is closed
// here and the result checked. Only the descriptor: std::cout and stdout stay
// usable for the flushes that the runtime makes at exit, which find nothing
// left to write.
//
// The reason is errno as the run leaves it, and none is named when errno is 0.
// C lets a call that succeeds change errno; glibc's writes, flushes and frees do
// not, so with glibc it is the reason of the last failure.
int outputStatus()
{
    std::cout.flush();
    if (std::cout && std::ferror(stdout) == 0 && closeStandardOutput() == 0) {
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
