// The field-file readers on arbitrary bytes: CSV and GeoJSON, with the options the first byte
// picks. A reading either fails with a message that is text, whatever the bytes, or hands over
// groups that hold what it says (empty only where every weight of a group is zero); a CSV read
// by two threads on pieces of a few bytes finds exactly what one thread finds, and a GeoJSON
// object read by simdjson, whole or in pieces, exactly what the SAX reader finds.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <utility>

#include "base/escaping.h"
#include "fielddata/csv_reader.h"
#include "fielddata/geojson_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    using namespace centroide;
    if (size == 0) return 0;
    const unsigned char pick = data[0];
    FieldOptions options;
    options.dimensions = pick & 1 ? 3 : 2;
    options.skipInvalid = (pick & 2) != 0;
    options.forGrid = (pick & 4) != 0;
    if (pick & 8) options.weight = pick & 64 ? "3" : "w";
    if (pick & 16) options.group = pick & 64 ? "4" : "g";
    if (pick & 32) options.decimalComma = true;
    if (pick & 128) options.header = false;
    std::istringstream in(std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
    const bool geojson = (pick & 0x44) == 0x44;
    // Every GeoJSON input has the grid's bit (4); the CSV's decimal comma (32) says it instead,
    // so that simdjson's path, which leaves the grid to the SAX reader, is fuzzed too.
    if (geojson) options.forGrid = (pick & 32) != 0;
    const FieldReading reading = geojson ? readGeoJson(in, options) : readCsv(in, options);
    if (!geojson) {
        FieldOptions pieces = options;
        pieces.threads = 2;
        pieces.pieceBytes = 1 + size % 13;
        std::istringstream again(std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
        const FieldReading other = readCsv(again, pieces);
        if (other.failure.has_value() != reading.failure.has_value()) std::abort();
        if (reading.failure && other.failure->message != reading.failure->message) std::abort();
        if (!reading.failure) {
            if (other.rows != reading.rows || other.skipped != reading.skipped || other.skippedLines != reading.skippedLines ||
                other.zeroWeights != reading.zeroWeights || other.notUtf8 != reading.notUtf8) {
                std::abort();
            }
            const PointSet a = reading.points.pointSet(), b = other.points.pointSet();
            if (a.groups.size() != b.groups.size()) std::abort();
            const auto same = [](const auto& u, const auto& v) {
                return u.size() == v.size() && (u.empty() || std::memcmp(u.data(), v.data(), u.size() * sizeof(u[0])) == 0);
            };
            for (std::size_t g = 0; g < a.groups.size(); ++g) {
                const PointGroup &p = a.groups[g], &q = b.groups[g];
                if (p.name != q.name || !same(p.x, q.x) || !same(p.y, q.y) || !same(p.z, q.z) || !same(p.weight, q.weight) ||
                    !same(p.xs, q.xs) || !same(p.ys, q.ys) || !same(p.zs, q.zs)) {
                    std::abort();
                }
            }
        }
    }
    // GeoJSON read whole and in pieces of a few bytes on two threads gives the same failure or the same
    // reading; and a member with an escaped name has the SAX reader read the whole file: what
    // simdjson's path reads, that reader must read to the bit.
    const auto sameGeoJson = [&reading](const FieldReading& other) {
        if (other.failure.has_value() != reading.failure.has_value()) return false;
        if (reading.failure) return other.failure->message == reading.failure->message && other.failure->usage == reading.failure->usage;
        if (other.rows != reading.rows || other.skipped != reading.skipped || other.skippedLines != reading.skippedLines ||
            other.zeroWeights != reading.zeroWeights || other.textWeights != reading.textWeights ||
            other.geographic != reading.geographic || other.looksGeographic != reading.looksGeographic) {
            return false;
        }
        const PointSet a = reading.points.pointSet(), b = other.points.pointSet();
        if (a.groups.size() != b.groups.size()) return false;
        for (std::size_t g = 0; g < a.groups.size(); ++g) {
            const PointGroup &p = a.groups[g], &q = b.groups[g];
            for (const auto& [u, v] :
                 {std::pair{&p.x, &q.x}, std::pair{&p.y, &q.y}, std::pair{&p.z, &q.z}, std::pair{&p.weight, &q.weight}}) {
                if (u->size() != v->size() || (!u->empty() && std::memcmp(u->data(), v->data(), u->size() * sizeof(double)) != 0))
                    return false;
            }
            if (p.name != q.name || p.xs != q.xs || p.ys != q.ys || p.zs != q.zs) return false;
        }
        return true;
    };
    if (geojson) {
        FieldOptions pieces = options;
        pieces.threads = 2;
        pieces.pieceBytes = 1 + size % 13;
        std::istringstream again(std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
        if (!sameGeoJson(readGeoJson(again, pieces))) std::abort();
    }
    if (geojson && size > 1 && data[1] == '{' && !reading.failure) {
        std::istringstream streamed("{\"\\u0061\":0," + std::string(reinterpret_cast<const char*>(data) + 2, size - 2));
        if (!sameGeoJson(readGeoJson(streamed, options))) std::abort();
    }
    if (reading.failure) {
        const std::string& message = reading.failure->message;
        if (message.empty()) std::abort();
        for (std::size_t at = 0; at < message.size();) {
            const Utf8Character c = utf8CharacterAt(message, at);
            if (c.length == 0 || isNoText(c.code)) std::abort();
            at += c.length;
        }
        return 0;
    }
    const PointSet set = reading.points.pointSet();
    if (set.groups.empty() || reading.skipped > reading.rows) std::abort();
    for (const PointGroup& group : set.groups) {
        const std::size_t n = group.x.size();
        if ((n == 0 && options.group.empty()) || group.y.size() != n || group.z.size() != (options.dimensions == 3 ? n : 0)) std::abort();
        if (group.weight.size() != (options.weight.empty() ? 0 : n)) std::abort();
        if (group.xs.size() != (options.forGrid ? n : 0)) std::abort();
        for (std::size_t i = 0; i < n; ++i) {
            if (!std::isfinite(group.x[i]) || !std::isfinite(group.y[i])) std::abort();
            if (!group.weight.empty() && !(group.weight[i] > 0 && std::isfinite(group.weight[i]))) std::abort();
        }
    }
    return 0;
}
