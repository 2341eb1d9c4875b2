// Converts a staff directory of 100,000 names, as the address-book and group stores do
// when they save names, and reports names per second.
#include "util/pinyin/chinese2Pinyin.h"

#include <benchmark/benchmark.h>

#include <QString>
#include <QVector>

#include <random>

namespace {

constexpr int staffCount = 100000;

// Common surnames, polyphonic ones (单, 曾, 解, 乐, 区, 朴) among them, and given-name
// characters, some of them polyphonic too (长, 行, 重, 和, 乐).
const char *const surnames[] = {
    u8"王", u8"李", u8"张", u8"刘", u8"陈", u8"杨", u8"黄", u8"赵", u8"吴", u8"周",
    u8"徐", u8"孙", u8"马", u8"朱", u8"胡", u8"郭", u8"何", u8"高", u8"林", u8"罗",
    u8"郑", u8"梁", u8"谢", u8"宋", u8"唐", u8"许", u8"韩", u8"冯", u8"邓", u8"曹",
    u8"单", u8"曾", u8"解", u8"乐", u8"区", u8"朴", u8"欧阳", u8"司马", u8"上官", u8"诸葛"};
const char *const givenParts[] = {
    u8"伟", u8"芳", u8"娜", u8"秀", u8"英", u8"敏", u8"静", u8"丽", u8"强", u8"磊",
    u8"军", u8"洋", u8"勇", u8"艳", u8"杰", u8"娟", u8"涛", u8"明", u8"超", u8"霞",
    u8"平", u8"刚", u8"桂", u8"兰", u8"华", u8"文", u8"玉", u8"建", u8"国", u8"红",
    u8"长", u8"行", u8"重", u8"和", u8"乐", u8"晓", u8"婷", u8"雪", u8"慧", u8"鹏"};
const char *const latinNames[] = {"Tom", "Anna", "Lee", "Mike", "Lucy"};

template <typename T, int N>
const char *pick(T (&list)[N], std::mt19937 &random)
{
    return list[std::uniform_int_distribution<int>(0, N - 1)(random)];
}

QVector<QString> staffNames()
{
    std::mt19937 random(20261214);
    std::uniform_int_distribution<int> percent(0, 99);
    QVector<QString> names;
    names.reserve(staffCount);
    for (int i = 0; i < staffCount; ++i) {
        QString name = QString::fromUtf8(pick(surnames, random));
        const int kind = percent(random);
        if (kind < 3) {
            name.prepend(QString::fromUtf8(pick(latinNames, random)));
        } else {
            name += QString::fromUtf8(pick(givenParts, random));
            if (kind < 70)
                name += QString::fromUtf8(pick(givenParts, random));
        }
        names.append(name);
    }
    return names;
}

void convertStaffNames(benchmark::State &state)
{
    const QVector<QString> names = staffNames();
    const velmora::chinese2Pinyin *converter = velmora::chinese2Pinyin::instance();
    QString initials, pinyin;
    for (auto _ : state) {
        for (const QString &name : names) {
            converter->convert(name, initials, pinyin);
            benchmark::DoNotOptimize(pinyin.constData());
        }
    }
    state.counters["names_per_second"] =
        benchmark::Counter(staffCount, benchmark::Counter::kIsIterationInvariantRate);
}

} // namespace

BENCHMARK(convertStaffNames)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
