/*
 * Supplies the piece lengths and runs a caller's step function over them, with the piece's offsets
 * and the whole cut in the failure text.
 */
#include "StreamPieces.h"

#include <gtest/gtest.h>

namespace sealkit_test {

const std::vector<std::vector<size_t>> &streamCuts()
{
    static const std::vector<std::vector<size_t>> cuts = {
        {5, 11, 7, 41}, {8, 8},  {8, 8, 8, 8, 8},  {1, 15, 16, 1}, {15, 2, 30, 3},
        {7, 7, 7, 7, 7}, {20, 100}, {3, 16, 16, 29}, {16, 16, 16},  {1, 1, 1, 61}};
    return cuts;
}

size_t totalOf(const std::vector<size_t> &lengths)
{
    size_t total = 0;
    for (size_t n : lengths)
        total += n;
    return total;
}

std::string describe(const std::vector<size_t> &lengths)
{
    std::string text;
    for (size_t n : lengths)
        text += (text.empty() ? "" : "/") + std::to_string(n);
    return text;
}

// The lengths must not add up to more than data holds; if they add up to less, the end of the
// result stays zero.
Bytes runStream(const Bytes &data, const std::vector<size_t> &lengths, const StreamStep &step)
{
    Bytes out(data.size());
    size_t start = 0;
    for (size_t n : lengths) {
        size_t produced = 0;
        EXPECT_EQ(step(data.data() + start, n, out.data() + start, &produced), 0ul)
            << "piece " << start << ".." << start + n << " of " << describe(lengths);
        EXPECT_EQ(produced, n) << "piece " << start << ".." << start + n << " of " << describe(lengths);
        // Advances by the input length, not by produced, so one short call doesn't shift later
        // pieces. The cut 5/11/7/41 starts its pieces at 0, 5, 16 and 23.
        start += n;
    }
    return out;
}

} // namespace sealkit_test
