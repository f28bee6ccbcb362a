/* Captures what a call prints on standard output, at the descriptor, so that
   printf, puts and plug-ins are all seen in their order. */
#ifndef PLOG_TESTS_CAPTURE_H
#define PLOG_TESTS_CAPTURE_H

#include <functional>
#include <string>

namespace plog::test
{

class StdoutCapture
{
  public:
    StdoutCapture();  /* flushes stdout and redirects descriptor 1 */
    ~StdoutCapture(); /* restores descriptor 1 if finish() was not called */
    StdoutCapture(const StdoutCapture &) = delete;
    StdoutCapture &operator=(const StdoutCapture &) = delete;

    /* Flushes, restores descriptor 1 and returns everything printed. */
    std::string finish();

  private:
    int saved_ = -1;
    int file_ = -1;
};

/* Runs fn and returns what it printed on standard output. */
std::string capture_stdout(const std::function<void()> &fn);

} // namespace plog::test

#endif
