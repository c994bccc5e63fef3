// The groups of a reading: found by name and kind, in the order they first appear, each one's
// points in the order read with the bits they were read with, whether the rows were filed in
// order by one collector or in pieces joined one after the other or all at once on threads.

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstdint>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "compute/pass_pool.h"
#include "fielddata/field_reading.h"

namespace centroide {
namespace {

struct Row {
    std::string name;
    GroupKind kind = GroupKind::Text;
    std::array<double, 3> at{};
    double weight = 1;
};

struct Shape {
    int dimensions;
    bool weighted, singles;
};

void fileRows(GroupedPoints& points, const std::vector<Row>& rows, std::size_t from, std::size_t to, const Shape& shape) {
    for (std::size_t i = from; i < to; ++i) {
        const Row& row = rows[i];
        const std::array<SingleReal, 3> singles{static_cast<SingleReal>(row.at[0]), static_cast<SingleReal>(row.at[1]),
                                                static_cast<SingleReal>(row.at[2])};
        points.add(points.groupOf(row.name, row.kind), row.at.data(), singles.data(), shape.weighted ? row.weight : 1.0);
    }
}

template <typename T>
std::vector<std::uint64_t> bitsOf(const std::vector<T>& column) {
    std::vector<std::uint64_t> bits;
    for (const T v : column) {
        if constexpr (sizeof(T) == 8) bits.push_back(std::bit_cast<std::uint64_t>(v));
        else bits.push_back(std::bit_cast<std::uint32_t>(v));
    }
    return bits;
}

// The same groups, in the same order, with the same names and the same bits in every column.
void expectSame(const GroupedPoints& got, const GroupedPoints& want, const std::string& label) {
    ASSERT_EQ(got.size(), want.size()) << label;
    const PointSet a = got.pointSet(), b = want.pointSet();
    for (std::size_t g = 0; g < want.size(); ++g) {
        ASSERT_EQ(got.name(g), want.name(g)) << label << " group " << g;
        ASSERT_EQ(got.pointCount(g), want.pointCount(g)) << label << " " << want.name(g);
        const PointGroup &x = a.groups[g], &y = b.groups[g];
        EXPECT_EQ(bitsOf(x.x), bitsOf(y.x)) << label << " " << y.name;
        EXPECT_EQ(bitsOf(x.y), bitsOf(y.y)) << label << " " << y.name;
        EXPECT_EQ(bitsOf(x.z), bitsOf(y.z)) << label << " " << y.name;
        EXPECT_EQ(bitsOf(x.weight), bitsOf(y.weight)) << label << " " << y.name;
        EXPECT_EQ(bitsOf(x.xs), bitsOf(y.xs)) << label << " " << y.name;
        EXPECT_EQ(bitsOf(x.ys), bitsOf(y.ys)) << label << " " << y.name;
        EXPECT_EQ(bitsOf(x.zs), bitsOf(y.zs)) << label << " " << y.name;
    }
}

// The rows read in order by one collector, and read as a head and pieces cut at `cuts` (the
// first cut ends the head), joined three ways: one piece after the other, all at once on four
// threads, and in two batches.
void expectJoinsAsRead(const std::vector<Row>& rows, const std::vector<std::size_t>& cuts, const Shape& shape, const std::string& label) {
    GroupedPoints whole(shape.dimensions, shape.weighted, shape.singles);
    fileRows(whole, rows, 0, rows.size(), shape);
    std::vector<GroupedPoints> pieces;
    for (std::size_t i = 0; i < cuts.size(); ++i) {
        fileRows(pieces.emplace_back(shape.dimensions, shape.weighted, shape.singles), rows, cuts[i],
                 i + 1 < cuts.size() ? cuts[i + 1] : rows.size(), shape);
    }
    std::vector<const GroupedPoints*> all;
    for (const GroupedPoints& piece : pieces) all.push_back(&piece);
    PassPool pool(4, nullptr);
    const RunAtOnce onThreads = [&](std::size_t count, const std::function<void(std::size_t)>& work) { pool.run(count, work); };
    for (int way = 0; way < 3; ++way) {
        GroupedPoints joined(shape.dimensions, shape.weighted, shape.singles);
        fileRows(joined, rows, 0, cuts.at(0), shape);
        const std::span<const GroupedPoints* const> span(all);
        if (way == 0) {
            for (const GroupedPoints& piece : pieces) joined.append(piece);
        } else if (way == 1) {
            joined.append(span, onThreads);
        } else {
            joined.append(span.first(span.size() / 2), onThreads);
            joined.append(span.subspan(span.size() / 2), RunAtOnce{});
        }
        expectSame(joined, whole, label + " way " + std::to_string(way));
    }
    // The pieces are only read: each still holds what it was given.
    for (std::size_t i = 0; i < cuts.size(); ++i) {
        GroupedPoints again(shape.dimensions, shape.weighted, shape.singles);
        fileRows(again, rows, cuts[i], i + 1 < cuts.size() ? cuts[i + 1] : rows.size(), shape);
        expectSame(pieces[i], again, label + " piece " + std::to_string(i));
    }
}

// Values whose bits a copy must keep: signed zeros, subnormals, the extremes.
constexpr std::array<double, 6> kAwkward{-0.0, 5e-324, -2.2250738585072009e-308, 1.7976931348623157e308, 0.1, -123456.789};

std::vector<Row> mixedRows(std::size_t count, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<Row> rows;
    for (std::size_t i = 0; i < count; ++i) {
        Row row;
        const unsigned pick = random() % 10;
        // Three groups that grow past kOwnColumns, and many small ones of both kinds whose texts
        // are alike: "7" as a text and as a number, names of every length around eight bytes.
        if (pick < 3) row.name = "grande" + std::to_string(pick);
        else row.name = std::string(random() % 12, 'x') + std::to_string(random() % 300);
        row.kind = random() % 2 == 0 ? GroupKind::Text : GroupKind::Number;
        for (double& c : row.at) c = random() % 4 == 0 ? kAwkward[random() % kAwkward.size()] : static_cast<double>(random()) / 7.0;
        row.weight = 1 + random() % 9 + (random() % 2 == 0 ? 0.5 : 0.0);
        rows.push_back(row);
    }
    return rows;
}

TEST(GroupedPoints, PiecesJoinedAsOneReadingReadsThem) {
    const std::vector<Row> rows = mixedRows(8000, 3);
    const std::vector<std::vector<std::size_t>> cutsOf{{1, 2, 3, 4000},           // a head of one row; tiny pieces, then a large one
                                                       {4000, 4100, 4200, 6000},  // pieces of a hundred rows, then most of the rest
                                                       {8000},                    // the head reads all, the pieces none
                                                       {0, 3000, 6000, 6000, 7000, 7999},  // no head, an empty piece, a piece of one row
                                                       {500, 1000, 1500, 2000, 2500, 3000, 3500}};
    for (const Shape shape : {Shape{2, false, false}, Shape{2, true, false}, Shape{3, true, true}}) {
        for (const auto& cuts : cutsOf) {
            expectJoinsAsRead(rows, cuts, shape, std::to_string(shape.dimensions) + "D cut at " + std::to_string(cuts[0]));
        }
    }
}

// The groups come where they first appear: a group first seen in a later piece after all the
// groups of the pieces before, and a name as a number apart from the same name as a text.
TEST(GroupedPoints, GroupsInTheOrderTheyFirstAppear) {
    const auto row = [](std::string name, GroupKind kind) { return Row{std::move(name), kind, {1, 2, 3}, 1}; };
    const std::vector<Row> rows{row("b", GroupKind::Text),   row("7", GroupKind::Text),  row("", GroupKind::Text),
                                row("7", GroupKind::Number), row("a", GroupKind::Text),  row("b", GroupKind::Text),
                                row("", GroupKind::Number),  row("c", GroupKind::Text),  row("7", GroupKind::Text),
                                row("a", GroupKind::Text),   row("d", GroupKind::Number)};
    const Shape shape{2, false, false};
    PassPool pool(3, nullptr);
    const RunAtOnce onThreads = [&](std::size_t count, const std::function<void(std::size_t)>& work) { pool.run(count, work); };
    GroupedPoints joined(2, false, false);
    fileRows(joined, rows, 0, 2, shape);
    std::vector<GroupedPoints> pieces(3, GroupedPoints(2, false, false));
    fileRows(pieces[0], rows, 2, 5, shape);
    fileRows(pieces[1], rows, 5, 8, shape);
    fileRows(pieces[2], rows, 8, rows.size(), shape);
    const std::array<const GroupedPoints*, 3> all{&pieces[0], &pieces[1], &pieces[2]};
    joined.append(all, onThreads);
    const std::vector<std::string> names{"b", "7", "", "7", "a", "", "c", "d"};
    const std::vector<std::size_t> counts{2, 2, 1, 1, 2, 1, 1, 1};
    ASSERT_EQ(joined.size(), names.size());
    for (std::size_t g = 0; g < names.size(); ++g) {
        EXPECT_EQ(joined.name(g), names[g]) << g;
        EXPECT_EQ(joined.pointCount(g), counts[g]) << g;
    }
    EXPECT_EQ(joined.groupOf("7", GroupKind::Number), 3u);
    EXPECT_EQ(joined.groupOf("", GroupKind::Number), 5u);
    EXPECT_EQ(joined.groupOf("", GroupKind::Text), 2u);
}

// A group reaches kOwnColumns in a join: from the head's shared columns with a piece's few
// points, from pieces' points alone, and with a piece that has columns of its own. Once it has
// them, take hands them over (it is empty after); a group of the shared columns is copied out.
TEST(GroupedPoints, GroupReachingItsOwnColumnsInAJoin) {
    constexpr std::size_t kOwn = GroupedPoints::kOwnColumns;
    struct Case {
        const char* label;
        std::size_t head, perPiece, pieces;
        bool own;
    } const cases[]{
        {"the head's shared points and a few more", kOwn - 3, 1, 3, true},
        {"one short of its own columns", kOwn - 4, 1, 3, false},
        {"the pieces' points alone", 0, kOwn / 4 + 1, 4, true},
        {"a piece with columns of its own", 2, kOwn + 5, 1, true},
        {"its own columns in the head already", kOwn + 1, 7, 3, true},
    };
    for (const Case& c : cases) {
        std::vector<Row> rows;
        for (std::size_t i = 0; i < c.head + c.perPiece * c.pieces; ++i) {
            // Between its points, points of a group of one point each, so that the shared columns
            // hold others' points too and are closed up when the group leaves them.
            rows.push_back(Row{"g", GroupKind::Text, {static_cast<double>(i), -static_cast<double>(i), 0.5}, 1.0 + i});
            rows.push_back(Row{"solo" + std::to_string(i), GroupKind::Text, {kAwkward[i % kAwkward.size()], 1, 2}, 2});
        }
        std::vector<std::size_t> cuts{2 * c.head};
        for (std::size_t p = 1; p < c.pieces; ++p) cuts.push_back(2 * (c.head + p * c.perPiece));
        expectJoinsAsRead(rows, cuts, Shape{2, true, false}, c.label);

        GroupedPoints joined(2, true, false);
        fileRows(joined, rows, 0, cuts[0], Shape{2, true, false});
        std::vector<GroupedPoints> pieces;
        std::vector<const GroupedPoints*> all;
        for (std::size_t i = 0; i < cuts.size(); ++i) {
            fileRows(pieces.emplace_back(2, true, false), rows, cuts[i], i + 1 < cuts.size() ? cuts[i + 1] : rows.size(),
                     Shape{2, true, false});
        }
        for (const GroupedPoints& piece : pieces) all.push_back(&piece);
        joined.append(all, RunAtOnce{});
        const std::size_t total = c.head + c.perPiece * c.pieces;
        ASSERT_EQ(joined.name(0), "g") << c.label;
        ASSERT_EQ(joined.pointCount(0), total) << c.label;
        PointGroup scratch;
        const PointGroup& taken = joined.take(0, scratch);
        ASSERT_EQ(taken.x.size(), total) << c.label;
        for (std::size_t i = 0; i < total; ++i) ASSERT_EQ(taken.x[i], static_cast<double>(i)) << c.label << " " << i;
        EXPECT_EQ(taken.name, "g");
        EXPECT_EQ(joined.pointCount(0), c.own ? 0 : total) << c.label;
    }
}

// Names looked up again after the table has grown many times, in order and in a join: each
// finds the group it made, and no two names share one.
TEST(GroupedPoints, NamesFoundAgainAfterTheTableGrows) {
    std::vector<std::string> names;
    for (int i = 0; i < 5000; ++i) {
        // Short, eight-byte and long names, alike but for one byte, a NUL among them.
        const std::string number = std::to_string(i);
        if (i % 3 == 0) names.push_back(number);
        else if (i % 3 == 1) names.push_back(std::string(8 - number.size(), 'x') + number);
        else names.push_back("a long name of a group, " + number + std::string(1, '\0') + "!");
    }
    GroupedPoints points(2, false, false);
    const std::array<double, 3> at{1, 2, 0};
    const std::array<SingleReal, 3> singles{};
    for (std::size_t i = 0; i < names.size(); ++i) {
        ASSERT_EQ(points.groupOf(names[i], GroupKind::Text), i) << names[i];
        // Every group made so far is found again, at every size the table has had.
        if ((i & (i + 1)) == 0) {
            for (std::size_t k = 0; k <= i; ++k) ASSERT_EQ(points.groupOf(names[k], GroupKind::Text), k) << i << " " << names[k];
        }
        points.add(i, at.data(), singles.data(), 1);
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
        ASSERT_EQ(points.name(i), names[i]);
        ASSERT_EQ(points.groupOf(names[i], GroupKind::Number), names.size() + i) << "a number apart from the text";
    }
    // A head of three groups joins pieces that bring the rest: its table grows in the join.
    GroupedPoints head(2, false, false), piece(2, false, false);
    for (std::size_t i = 0; i < 3; ++i) head.add(head.groupOf(names[i], GroupKind::Text), at.data(), singles.data(), 1);
    for (std::size_t i = 0; i < names.size(); ++i) piece.add(piece.groupOf(names[i], GroupKind::Text), at.data(), singles.data(), 1);
    head.append(piece);
    ASSERT_EQ(head.size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        ASSERT_EQ(head.groupOf(names[i], GroupKind::Text), i) << names[i];
        ASSERT_EQ(head.pointCount(i), i < 3 ? 2u : 1u) << names[i];
    }
}

// A piece emptied for its next rows keeps no name of the ones before.
TEST(GroupedPoints, ClearedForgetsItsGroups) {
    GroupedPoints piece(2, true, false);
    const std::array<double, 3> at{3, 4, 0};
    const std::array<SingleReal, 3> singles{};
    for (int i = 0; i < 100; ++i) piece.add(piece.groupOf("g" + std::to_string(i), GroupKind::Text), at.data(), singles.data(), 2);
    piece.clear();
    EXPECT_EQ(piece.size(), 0u);
    EXPECT_EQ(piece.groupOf("g50", GroupKind::Text), 0u);
    EXPECT_EQ(piece.groupOf("g0", GroupKind::Text), 1u);
    EXPECT_EQ(piece.groupOf("g50", GroupKind::Text), 0u);
    EXPECT_EQ(piece.name(1), "g0");
    EXPECT_EQ(piece.pointCount(0), 0u);
}

// Without groups: the one group's columns take every piece's points, in order, each piece's
// copied to its place, into room made beforehand.
TEST(GroupedPoints, OneGroupOfAReadingWithoutGroups) {
    std::vector<Row> rows;
    for (std::size_t i = 0; i < 3000; ++i)
        rows.push_back(Row{"", GroupKind::Text, {kAwkward[i % 6], static_cast<double>(i), 0}, 1.0 + i % 5});
    const auto fill = [&](GroupedPoints& points, std::size_t from, std::size_t to) {
        const std::array<SingleReal, 3> singles{};
        for (std::size_t i = from; i < to; ++i) points.add(points.onlyGroup(), rows[i].at.data(), singles.data(), rows[i].weight);
    };
    GroupedPoints whole(2, true, false), joined(2, true, false);
    fill(whole, 0, rows.size());
    EXPECT_EQ(joined.onlyColumns(), nullptr);
    joined.onlyGroup();
    joined.reserve(rows.size());
    const double* const room = joined.onlyColumns()->x.data();
    fill(joined, 0, 100);
    std::vector<GroupedPoints> pieces(4, GroupedPoints(2, true, false));
    fill(pieces[0], 100, 101);
    fill(pieces[2], 101, 2000);
    fill(pieces[3], 2000, rows.size());
    pieces[1].onlyGroup();  // a piece of rows that were all skipped
    const std::array<const GroupedPoints*, 4> all{&pieces[0], &pieces[1], &pieces[2], &pieces[3]};
    PassPool pool(3, nullptr);
    joined.append(all, [&](std::size_t count, const std::function<void(std::size_t)>& work) { pool.run(count, work); });
    expectSame(joined, whole, "without groups");
    ASSERT_NE(joined.onlyColumns(), nullptr);
    EXPECT_EQ(joined.onlyColumns()->x.data(), room) << "the columns did not move";
    EXPECT_EQ(joined.name(0), "");
}

// Collectors of pieces joined at once give what joined one by one gives: the points, and the
// zero weights each counted.
TEST(GroupedPoints, CollectorsJoinedAtOnce) {
    FieldOptions options;
    options.weight = "w";
    options.group = "g";
    const std::array<double, 3> at{1, 2, 0};
    const std::array<SingleReal, 3> singles{};
    const auto filled = [&](PointCollector& collector, std::initializer_list<const char*> names, int zeros) {
        for (const char* name : names) collector.add(collector.groupOf(name, GroupKind::Text), at.data(), singles.data(), 3);
        for (int i = 0; i < zeros; ++i) collector.countZeroWeight();
    };
    PointCollector head(options), first(options), second(options);
    filled(head, {"a"}, 1);
    filled(first, {"b", "a"}, 2);
    filled(second, {"c", "b"}, 4);
    PointCollector* const later[] = {&first, &second};
    PassPool pool(2, nullptr);
    head.join(later, [&](std::size_t count, const std::function<void(std::size_t)>& work) { pool.run(count, work); });
    FieldReading reading;
    head.finish(reading, false);
    EXPECT_EQ(reading.zeroWeights, 7u);
    ASSERT_EQ(reading.points.size(), 3u);
    EXPECT_EQ(reading.points.name(2), "c");
    EXPECT_EQ(reading.points.pointCount(0), 2u);
    EXPECT_EQ(reading.points.pointCount(1), 2u);
    // Counted once: the pieces' counts are taken.
    FieldReading again;
    first.finish(again, false);
    EXPECT_EQ(again.zeroWeights, 0u);
}

// Each group taken as the engine takes it, with one scratch for every group of every shape: the
// group's points in the order read with their bits, its stretches from the head's rows, from
// joins at once, from rows filed after a join and from a later join, before and after the shared
// columns are settled (and settled again once more points came). A small group's scratch keeps
// its memory when it has room; a group of its own columns hands them over.
TEST(GroupedPoints, EveryGroupTakenAsRead) {
    const std::vector<Row> rows = mixedRows(9000, 11);
    // The first cut ends the head; after the pieces up to `filedFrom` are joined, the rows up to
    // `laterFrom` are filed one by one, then the pieces from there joined.
    const std::vector<std::size_t> cuts{700, 1500, 1600, 3000, 4200, 5000, 5100, 6000, 8000};
    constexpr std::size_t kFiledFrom = 4200, kLaterFrom = 5000;
    std::map<std::pair<std::string, GroupKind>, std::size_t> groupOf;
    std::vector<std::vector<std::size_t>> rowsOf;  // of each group, in the order it first appears
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto [at, made] = groupOf.try_emplace({rows[i].name, rows[i].kind}, rowsOf.size());
        if (made) rowsOf.emplace_back();
        rowsOf[at->second].push_back(i);
    }
    PassPool pool(3, nullptr);
    const RunAtOnce onThreads = [&](std::size_t count, const std::function<void(std::size_t)>& work) { pool.run(count, work); };
    PointGroup scratch;  // one for all: 3-D columns left in it must not show in a 2-D group
    for (const Shape shape : {Shape{3, true, true}, Shape{2, false, false}, Shape{2, true, false}, Shape{3, false, true}}) {
        std::vector<GroupedPoints> pieces;
        for (std::size_t i = 0; i + 1 < cuts.size(); ++i) {
            fileRows(pieces.emplace_back(shape.dimensions, shape.weighted, shape.singles), rows, cuts[i], cuts[i + 1], shape);
        }
        fileRows(pieces.emplace_back(shape.dimensions, shape.weighted, shape.singles), rows, cuts.back(), rows.size(), shape);
        std::vector<const GroupedPoints*> early, late;
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            if (cuts[i] < kFiledFrom) early.push_back(&pieces[i]);
            else if (cuts[i] >= kLaterFrom) late.push_back(&pieces[i]);
        }
        for (int way = 0; way < 3; ++way) {
            const std::string label = std::to_string(shape.dimensions) + "D way " + std::to_string(way);
            GroupedPoints points(shape.dimensions, shape.weighted, shape.singles);
            fileRows(points, rows, 0, cuts[0], shape);
            points.append(early, onThreads);
            if (way >= 1) points.settle();
            fileRows(points, rows, kFiledFrom, kLaterFrom, shape);
            points.append(late, onThreads);
            if (way == 2) points.settle();
            ASSERT_EQ(points.size(), rowsOf.size()) << label;
            for (std::size_t g = 0; g < rowsOf.size(); ++g) {
                const std::vector<std::size_t>& mine = rowsOf[g];
                const bool small = mine.size() < GroupedPoints::kOwnColumns;
                const double* const room = scratch.x.data();
                const bool fits = scratch.x.capacity() >= mine.size();
                const PointGroup& taken = points.take(g, scratch);
                ASSERT_EQ(&taken, &scratch);
                ASSERT_EQ(taken.name, rows[mine[0]].name) << label;
                if (small && fits) {
                    EXPECT_EQ(taken.x.data(), room) << label << " group " << g << ": the scratch's memory is kept";
                }
                std::vector<double> x, y, z, weight;
                std::vector<SingleReal> xs, ys, zs;
                for (const std::size_t i : mine) {
                    x.push_back(rows[i].at[0]), y.push_back(rows[i].at[1]);
                    if (shape.dimensions == 3) z.push_back(rows[i].at[2]);
                    if (shape.weighted) weight.push_back(rows[i].weight);
                    if (shape.singles) {
                        xs.push_back(static_cast<SingleReal>(rows[i].at[0])), ys.push_back(static_cast<SingleReal>(rows[i].at[1]));
                        if (shape.dimensions == 3) zs.push_back(static_cast<SingleReal>(rows[i].at[2]));
                    }
                }
                EXPECT_EQ(bitsOf(taken.x), bitsOf(x)) << label << " group " << g;
                EXPECT_EQ(bitsOf(taken.y), bitsOf(y)) << label << " group " << g;
                EXPECT_EQ(bitsOf(taken.z), bitsOf(z)) << label << " group " << g;
                EXPECT_EQ(bitsOf(taken.weight), bitsOf(weight)) << label << " group " << g;
                EXPECT_EQ(bitsOf(taken.xs), bitsOf(xs)) << label << " group " << g;
                EXPECT_EQ(bitsOf(taken.ys), bitsOf(ys)) << label << " group " << g;
                EXPECT_EQ(bitsOf(taken.zs), bitsOf(zs)) << label << " group " << g;
                if (!small) {
                    EXPECT_EQ(points.pointCount(g), 0u) << label << ": its own columns were handed over";
                }
            }
        }
    }
}

// A reading's collector settles its points as it finishes: each small group's points lie in one
// stretch, in the groups' order, and are taken as read.
TEST(GroupedPoints, FinishedReadingTakenAsRead) {
    FieldOptions options;
    options.weight = "w";
    options.group = "g";
    const std::array<SingleReal, 3> singles{};
    PointCollector head(options), piece(options);
    const auto filed = [&](PointCollector& collector, std::initializer_list<std::pair<const char*, double>> points) {
        for (const auto& [name, x] : points) {
            const std::array<double, 3> at{x, -x, 0};
            collector.add(collector.groupOf(name, GroupKind::Text), at.data(), singles.data(), x + 1);
        }
    };
    filed(head, {{"a", 1}, {"b", 2}, {"a", 3}, {"c", 4}, {"b", 5}});
    filed(piece, {{"c", 6}, {"a", 7}, {"d", 8}, {"a", 9}});
    PointCollector* const later[] = {&piece};
    head.join(later, RunAtOnce{});
    filed(head, {{"b", 10}, {"a", 11}});
    FieldReading reading;
    head.finish(reading, false);
    const std::vector<std::pair<std::string, std::vector<double>>> want{
        {"a", {1, 3, 7, 9, 11}}, {"b", {2, 5, 10}}, {"c", {4, 6}}, {"d", {8}}};
    ASSERT_EQ(reading.points.size(), want.size());
    PointGroup scratch;
    for (std::size_t g = 0; g < want.size(); ++g) {
        const PointGroup& taken = reading.points.take(g, scratch);
        EXPECT_EQ(taken.name, want[g].first);
        EXPECT_EQ(taken.x, want[g].second) << want[g].first;
        std::vector<double> minus, weights;
        for (const double x : want[g].second) minus.push_back(-x), weights.push_back(x + 1);
        EXPECT_EQ(taken.y, minus) << want[g].first;
        EXPECT_EQ(taken.weight, weights) << want[g].first;
        EXPECT_TRUE(taken.z.empty());
    }
}

}  // namespace
}  // namespace centroide
