/*
 * Points descriptor 1 at a file with dup2 and keeps a duplicate of the old output for the way
 * back, flushing stdio and iostream buffers around each switch and before each read.
 */
#include "StdoutCapture.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>

namespace velmora::test {

StdoutCapture::StdoutCapture(const std::string &path)
    : m_path(path)
{
    // Text buffered before the capture belongs to the old output; unflushed, it would land in the
    // file.
    std::fflush(stdout);
    std::cout.flush();
    const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (file < 0)
        throw std::runtime_error("cannot create " + path);
    m_saved = ::dup(STDOUT_FILENO);
    const bool redirected = m_saved >= 0 && ::dup2(file, STDOUT_FILENO) >= 0;
    ::close(file);
    if (!redirected)
        throw std::runtime_error("cannot redirect standard output");
}

StdoutCapture::~StdoutCapture()
{
    std::fflush(stdout);
    std::cout.flush();
    ::dup2(m_saved, STDOUT_FILENO);
    ::close(m_saved);
    const std::string captured = text();
    std::fwrite(captured.data(), 1, captured.size(), stdout);
    std::fflush(stdout);
}

std::string StdoutCapture::text() const
{
    std::fflush(stdout);
    std::cout.flush();
    // A separate stream has its own offset, so reading does not move where descriptor 1 writes
    // next.
    std::ifstream in(m_path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

} // namespace velmora::test
