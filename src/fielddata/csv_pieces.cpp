#include "fielddata/csv_pieces.h"

#include <algorithm>
#include <functional>

#include "compute/pass_pool.h"

namespace centroide {

namespace {

constexpr std::size_t kNoCut = static_cast<std::size_t>(-1);

// A LF, or a CR that is no CR LF's first half: the lines as the reader counts them. A CR that
// ends the block is counted; it matters only past the last cut, where nothing is counted.
bool endsLine(std::string_view block, std::size_t at) {
    return block[at] == '\n' || (block[at] == '\r' && (at + 1 == block.size() || block[at + 1] != '\n'));
}

struct Stretch {
    std::size_t begin = 0;
    std::size_t quotes = 0;
    std::uint64_t lines = 0;
    bool quotedAtStart = false;
    std::size_t cut = kNoCut;  // its first line end outside quotes, from its start on
    std::uint64_t linesToCut = 0;
};

// Two sums over every byte, written so that the compiler can take many bytes a step: each run
// of 255 bytes summed in counters of a byte, as wide as the vector's lanes, widened once a run.
void count(std::string_view block, std::size_t begin, std::size_t end, Stretch& stretch) {
    std::size_t quotes = 0;
    std::uint64_t lines = 0;
    const char* const text = block.data();
    const std::size_t whole = std::min(end, block.size() - 1);  // bytes with a next byte in the block
    std::size_t i = begin;
    while (i < whole) {
        unsigned char runQuotes = 0, runLines = 0;
        for (const std::size_t stop = std::min(whole, i + 255); i < stop; ++i) {
            runQuotes += text[i] == '"';
            runLines += (text[i] == '\n') | ((text[i] == '\r') & (text[i + 1] != '\n'));
        }
        quotes += runQuotes;
        lines += runLines;
    }
    for (; i < end; ++i) {
        quotes += text[i] == '"';
        lines += endsLine(block, i);
    }
    stretch.quotes = quotes;
    stretch.lines = lines;
}

// From the stretch's start, whose quote state is settled, to the first line end outside quotes
// within it: a stretch inside one long quoted field has none, and leaves the field's end to the
// stretch it ends in, so that every byte is looked at twice at most.
void findCut(std::string_view block, std::size_t end, bool last, Stretch& stretch) {
    bool quoted = stretch.quotedAtStart;
    // A stretch that starts just after a line end (not a quote) starts a piece where it is.
    if (!quoted && endsLine(block, stretch.begin - 1)) {
        stretch.cut = stretch.begin;
        return;
    }
    std::uint64_t lines = 0;
    for (std::size_t i = stretch.begin; i < end; ++i) {
        const char c = block[i];
        if (c == '"') {
            quoted = !quoted;
            continue;
        }
        if (c != '\n' && c != '\r') continue;
        const bool lineEnd = endsLine(block, i);
        if (!quoted && lineEnd) {
            if (c == '\r' && i + 1 == block.size() && !last) return;  // perhaps the first half of a CR LF
            stretch.cut = i + 1;
            stretch.linesToCut = lines + 1;
            return;
        }
        lines += lineEnd;
    }
}

void eachStretch(std::size_t stretches, PassPool* pool, const std::function<void(std::size_t)>& work) {
    if (pool != nullptr && stretches > 1) {
        pool->run(stretches, work);
    } else {
        for (std::size_t i = 0; i < stretches; ++i) work(i);
    }
}

}  // namespace

CsvPieces cutCsvPieces(std::string_view block, std::size_t pieces, bool last, PassPool* pool) {
    CsvPieces result;
    if (block.empty()) return result;
    const std::size_t stretches = std::clamp<std::size_t>(pieces, 1, block.size());
    std::vector<Stretch> stretch(stretches);
    for (std::size_t i = 0; i < stretches; ++i) stretch[i].begin = block.size() / stretches * i;
    eachStretch(stretches, pool, [&](std::size_t i) {
        count(block, stretch[i].begin, i + 1 < stretches ? stretch[i + 1].begin : block.size(), stretch[i]);
    });
    std::size_t quotes = 0;
    std::uint64_t lines = 0;
    std::vector<std::uint64_t> linesAtStart(stretches);
    for (std::size_t i = 0; i < stretches; ++i) {
        stretch[i].quotedAtStart = quotes % 2 == 1;
        linesAtStart[i] = lines;
        quotes += stretch[i].quotes;
        lines += stretch[i].lines;
    }
    eachStretch(stretches, pool, [&](std::size_t i) {
        if (i > 0) findCut(block, i + 1 < stretches ? stretch[i + 1].begin : block.size(), last, stretch[i]);
    });

    // The last cut: the file's end, or the block's last line end outside quotes, found walking
    // back from the block's end, whose quote state the sum of all quotes gives.
    std::size_t end = block.size();
    std::uint64_t linesAtEnd = lines;
    if (!last) {
        bool quoted = quotes % 2 == 1;
        std::uint64_t tail = 0;
        end = 0;
        for (std::size_t i = block.size(); i-- > 0;) {
            const char c = block[i];
            if (c == '"') {
                quoted = !quoted;
                continue;
            }
            if (c != '\n' && c != '\r') continue;
            const bool lineEnd = endsLine(block, i);
            if (!quoted && lineEnd && !(c == '\r' && i + 1 == block.size())) {
                end = i + 1;
                break;
            }
            tail += lineEnd;
        }
        linesAtEnd = lines - tail;
    }
    for (std::size_t i = 1; i < stretches; ++i) {
        const std::size_t cut = stretch[i].cut;
        if (cut == kNoCut || cut <= result.cuts.back() || cut >= end) continue;
        result.cuts.push_back(cut);
        result.linesBefore.push_back(linesAtStart[i] + stretch[i].linesToCut);
    }
    if (end > 0) {
        result.cuts.push_back(end);
        result.linesBefore.push_back(linesAtEnd);
    }
    return result;
}

}  // namespace centroide
