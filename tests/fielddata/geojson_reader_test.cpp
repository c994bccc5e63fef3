/*
 * Runs GeoJSON texts through readGeoJson and compares the outcome, turned into text, with what is
 * expected: points by group, failure message, counters, notes. The earlier tests fix what a file
 * means (geometries, weights, groups, coordinate systems, singles for the grid) and how a bad one
 * is reported. The later ones hold the fast path, cut into pieces and run on one thread or three,
 * to the result of the streaming parser, first from streams and then from a file read at offsets.
 * There the doubles are compared by their bits. The small builders of JSON text are shared, and
 * several tests cut, pad or measure what they build, so its exact spelling matters.
 */
#include "fielddata/geojson_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>
#include <limits>
#include <streambuf>
#include <sstream>
#include <string>
#include <vector>

#include "base/number_format.h"
#include "reading_text.h"

namespace centroide {
namespace {

// Takes the stream overload of readGeoJson. The stream is gone when this returns, so a test can
// look only at what the reading itself holds.
FieldReading readText(const std::string& text, const FieldOptions& options = {}) {
    std::istringstream in(text);
    return readGeoJson(in, options);
}

using testing::failureOf;
using testing::pointsOf;

// The features are pasted in as they are, so the caller writes the commas between them and can put
// in broken ones. Other tests rely on the ends of this text: they drop the first brace to add a
// member in front, or insert blanks before the closing "]}".
std::string collection(const std::string& features) { return R"({"type": "FeatureCollection", "features": [)" + features + "]}"; }

// Both arguments are raw JSON, not values, so a test can pass a position that is too short, such
// as "[1]", or a property of the wrong type. A comma in here is followed by a blank, which lets
// ",{" be searched for as the border between two features.
std::string point(const std::string& coordinates, const std::string& properties = "{}") {
    return R"({"type": "Feature", "geometry": {"type": "Point", "coordinates": )" + coordinates + R"(}, "properties": )" + properties + "}";
}

// The expected points are spelled as pointsOf prints them: coordinates parted by blanks and a
// semicolon after each point, with the number's value and not its spelling, so -4e1 comes back as
// -40. "(read)" is what failureOf gives for a reading that did not fail.
TEST(GeoJsonReader, CollectionsFeaturesAndGeometries) {
    struct ReadCase {
        const char* what;
        std::string text;
        // How many coordinates of a position are read: [1, 2, 3] gives "1 2 3;" with 3 and "1 2;"
        // with 2, the extra element being dropped without an error.
        int dimensions;
        std::string points;
    };
    // In the case with keys in any order the coordinates come before the type of their geometry,
    // and the features before the type of the collection, so the reader cannot count on knowing
    // the type when the numbers arrive. The bbox next to them also holds numbers, which must not
    // turn into points.
    const ReadCase cases[] = {
        {"collection of points", collection(point("[1, 2]") + "," + point("[3.5, -4e1]")), 2, "1 2;3.5 -40;"},
        {"one feature", point("[1, 2]"), 2, "1 2;"},
        {"bare point", R"({"type": "Point", "coordinates": [5, 6]})", 2, "5 6;"},
        {"bare multipoint", R"({"type": "MultiPoint", "coordinates": [[1, 2], [3, 4]]})", 2, "1 2;3 4;"},
        {"keys in any order",
         R"({"features": [{"properties": {}, "geometry": {"coordinates": [7, 8], "bbox": [0, 0, 9, 9], "type": "Point"}, "type": "Feature"}], "type": "FeatureCollection"})",
         2, "7 8;"},
        {"3-D positions", collection(point("[1, 2, 3]")), 3, "1 2 3;"},
        {"a third element is not read in the plane", collection(point("[1, 2, 3]")), 2, "1 2;"},
        {"empty multipoint",
         collection(R"({"type": "Feature", "geometry": {"type": "MultiPoint", "coordinates": []}, "properties": null},)" + point("[1, 1]")),
         2, "1 1;"},
        {"other members read past",
         R"({"type": "FeatureCollection", "crs": {"type": "name", "properties": {"name": "x"}}, "features": [)" +
             point("[1, 2]", R"({"nested": {"w": [1, 2]}})") + "]}",
         2, "1 2;"},
    };
    for (const ReadCase& c : cases) {
        FieldOptions options;
        options.dimensions = c.dimensions;
        const FieldReading reading = readText(c.text, options);
        EXPECT_EQ(failureOf(reading), "(read)") << c.what;
        EXPECT_EQ(pointsOf(reading), c.points) << c.what;
    }
}

TEST(GeoJsonReader, WeightsAndGroupsFromProperties) {
    FieldOptions options;
    options.weight = "clienti";
    // Written with a capital although the features say "deposito": a property is found without
    // regard to the case of its name.
    options.group = "Deposito";
    // The features change the order of the two properties, and the last one puts its properties
    // before its geometry, so weight and group have to reach the points whichever is read first.
    const std::string text = collection(
        point("[1, 1]", R"({"clienti": 2, "deposito": "Nord"})") + "," + point("[2, 2]", R"({"deposito": 7, "clienti": 0.5})") + "," +
        point("[3, 3]", R"({"clienti": 0, "deposito": "Est"})") +
        R"(, {"type": "Feature", "properties": {"clienti": 3, "deposito": "Nord"}, "geometry": {"type": "MultiPoint", "coordinates": [[4, 4], [5, 5]]}})");
    const FieldReading reading = readText(text, options);
    EXPECT_EQ(failureOf(reading), "(read)");
    // Groups stand in order of first appearance, and the weight of a multipoint goes to each of
    // its positions whole: 3 gives w3 twice, not 1.5. The point at 3 3 weighs 0 and is left out,
    // yet its group Est stays, empty, and the point is counted in zeroWeights.
    EXPECT_EQ(pointsOf(reading), "[Nord]1 1 w2;4 4 w3;5 5 w3;[7]2 2 w0.5;[Est]");
    EXPECT_EQ(reading.zeroWeights, 1u);
}

// A weight written as the text of a number is that number, counted for the note; a text that
// is no number, null and a missing weight name the feature, and --skip-invalid skips it.
TEST(GeoJsonReader, WeightsWrittenAsTexts) {
    // textWeights counts the texts that turned out to be numbers, whatever comes of them: "-2" is
    // counted and then refused as negative, while "35,5" is no number because of its comma and is
    // not counted.
    const struct {
        const char* properties;
        bool skipInvalid;
        const char* failure;
        const char* points;
        std::uint64_t textWeights;
    } cases[] = {
        {R"({"w": "35"})", false, "(read)", "0 0 w3;1 1 w35;", 1},
        {R"({"w": "2.5e1"})", false, "(read)", "0 0 w3;1 1 w25;", 1},
        {R"({"w": 35})", false, "(read)", "0 0 w3;1 1 w35;", 0},
        {R"({"w": "35,5"})", false, R"(features[1]: il peso "w" non è un numero: "35,5")", "", 0},
        {R"({"w": "-2"})", false, R"(features[1]: il peso -2 è negativo)", "", 1},
        {R"({"w": null})", false, R"(features[1]: il peso "w" è null)", "", 0},
        {R"({})", false, R"(features[1]: manca la proprietà "w" (il peso))", "", 0},
        {R"({"w": null})", true, "(read)", "0 0 w3;", 0},
        {R"({})", true, "(read)", "0 0 w3;", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.properties);
        FieldOptions options;
        options.weight = "w";
        options.skipInvalid = c.skipInvalid;
        // The first feature has a good weight in every case. It makes the tested one features[1]
        // in the messages, and leaves a point when the tested one is skipped; a file left without
        // points would fail.
        const FieldReading reading = readText(collection(point("[0, 0]", R"({"w": 3})") + "," + point("[1, 1]", c.properties)), options);
        EXPECT_EQ(failureOf(reading), c.failure);
        // Points are compared only after a reading that succeeded, so the points column of a
        // failing case is never looked at.
        if (!reading.failure) {
            EXPECT_EQ(pointsOf(reading), c.points);
        }
        EXPECT_EQ(reading.textWeights, c.textWeights);
    }
    FieldOptions options;
    options.weight = "w";
    // Both weights are texts here, so the note has to count two of them and takes the plural.
    const FieldReading two = readText(collection(point("[0, 0]", R"({"w": "3"})") + "," + point("[1, 1]", R"({"w": "4"})")), options);
    EXPECT_EQ(fieldNotes(two, true).at(0), "2 pesi scritti come testo letti come numeri");
}

// A group is a value and its type: a number by its value, named by its shortest decimal (1,
// 1.0 and 1e0 are one group), a text by its characters, and never a number and a text together.
TEST(GeoJsonReader, GroupsByValueAndType) {
    FieldOptions options;
    options.group = "g";
    std::string features;
    // The last four values sit where integers and doubles part. 18446744073709551615 is 2^64 - 1
    // and stays exact as an integer, but written with an exponent it is a double and rounds to
    // 18446744073709551616. Likewise 9007199254740993 is 2^53 + 1, kept exact as an integer, and
    // rounded to 9007199254740992 when written with ".0".
    const char* values[] = {"1",
                            "\"1\"",
                            "1.0",
                            "1e0",
                            "2.50",
                            "\"2.5\"",
                            "25e-1",
                            "-0.0",
                            "0",
                            "100",
                            "1E2",
                            "18446744073709551615",
                            "1.8446744073709551615e19",
                            "9007199254740993",
                            "9007199254740993.0"};
    // The x of each point is the index of its value, so the expected text tells which values share
    // a group: "[1]0 0;2 0;3 0;" is 1, 1.0 and 1e0, and the separate "[1]1 0;" is the text "1".
    // The two groups print the same name and differ only in type.
    for (std::size_t i = 0; i < std::size(values); ++i) {
        features += (i > 0 ? "," : "") + point("[" + std::to_string(i) + ", 0]", std::string("{\"g\": ") + values[i] + "}");
    }
    EXPECT_EQ(pointsOf(readText(collection(features), options)),
              "[1]0 0;2 0;3 0;[1]1 0;[2.5]4 0;6 0;[2.5]5 0;[0]7 0;8 0;[100]9 0;10 0;[18446744073709551615]11 0;"
              "[18446744073709551616]12 0;[9007199254740993]13 0;[9007199254740992]14 0;");
}

TEST(GeoJsonReader, EveryOtherGeometryIsAnErrorNamingTheFeature) {
    struct ErrorCase {
        std::string text;
        std::string message;
        // The name of the property to read weights from; the messages about weights arise only in
        // the cases that give one.
        const char* weight;
    };
    const std::string line =
        R"({"type": "Feature", "properties": {}, "geometry": {"type": "LineString", "coordinates": [[0, 0], [1, 1]]}})";
    const std::string polygon =
        R"({"type": "Feature", "properties": {}, "geometry": {"type": "Polygon", "coordinates": [[[0, 0], [1, 0], [0, 1], [0, 0]]]}})";
    // The point inside this geometry must not be read as a point of the file: the collection is
    // refused as a whole, by its type.
    const std::string collectionOfGeometries =
        R"({"type": "Feature", "properties": {}, "geometry": {"type": "GeometryCollection", "geometries": [{"type": "Point", "coordinates": [1, 2]}]}})";
    // A feature is named by its index from 0, and a geometry with no feature around it as
    // "l'oggetto GeoJSON". The number 1e400 is refused by the parser itself, so its message gives
    // a byte and no feature: 137 bytes come before the number and its five characters end at byte
    // 142. A change in the spelling of collection or point moves that figure.
    const ErrorCase cases[] = {
        {collection(point("[0, 0]") + "," + line), "features[1]: la geometria è di tipo LineString (sono ammessi Point e MultiPoint)", ""},
        {collection(polygon), "features[0]: la geometria è di tipo Polygon (sono ammessi Point e MultiPoint)", ""},
        {collection(point("[0, 0]") + "," + point("[0, 0]") + "," + collectionOfGeometries),
         "features[2]: la geometria è di tipo GeometryCollection (sono ammessi Point e MultiPoint)", ""},
        {R"({"type": "Polygon", "coordinates": [[[0, 0], [1, 0], [0, 1], [0, 0]]]})",
         "l'oggetto GeoJSON: la geometria è di tipo Polygon (sono ammessi Point e MultiPoint)", ""},
        {collection(R"({"type": "Feature", "geometry": null, "properties": {}})"), "features[0]: la geometria è nulla", ""},
        {collection(point("[1]")), "features[0]: la posizione 0 ha 1 coordinate, ne servono 2", ""},
        {collection(point("[1, \"2\"]")), "features[0]: una coordinata non è un numero", ""},
        {collection(point("[1, 2]")), "features[0]: manca la proprietà \"w\" (il peso)", "w"},
        {collection(point("[1, 2]", R"({"w": "tre"})")), "features[0]: il peso \"w\" non è un numero: \"tre\"", "w"},
        {collection(point("[1, 2]", R"({"w": -1.5})")), "features[0]: il peso -1.5 è negativo", "w"},
        {collection(point("[1, 2]", R"({"w": 1e400})")), "JSON non valido al byte 142: il numero 1e400 è fuori dall'intervallo dei numeri",
         "w"},
        {collection(point("[1, 2]", R"({"w": 0})")), "tutti i pesi sono zero", "w"},
        {collection(""), "nessun punto nel file", ""},
        {"[1, 2]", "un file GeoJSON è un oggetto: una FeatureCollection, una Feature o una geometria", ""},
    };
    for (const ErrorCase& c : cases) {
        FieldOptions options;
        options.weight = c.weight;
        // The whole message is compared, not a part of it, so a change of wording in the reader
        // has to be made here too.
        EXPECT_EQ(failureOf(readText(c.text, options)), c.message) << c.text;
    }
}

// The parser's own texts, in English, are said in Italian: what it found where it wanted what,
// and the text it last read, quoted and escaped as any text of the file.
TEST(GeoJsonReader, ASyntaxErrorIsSaidInItalian) {
    // The column counts bytes from 1 and is that of the last byte the parser took in. A wrong
    // token is therefore placed at its end: in the third case the text "coordinates" covers
    // columns 18 to 30 and the error says 30. At the end of the file it is one past the last byte,
    // 39 for a text of 38. In the quoted text a stray byte is shown as \xFF, a control character
    // as <U+0001>, and a backslash is doubled.
    const std::pair<std::string, std::string> cases[] = {
        {"", "riga 1, colonna 1: la fine del file dove serve '[', '{' o un valore"},
        {R"~({"type": "Point", "coordinates": [1, 2)~", "riga 1, colonna 39: la fine del file dove serve ']' in un array"},
        {R"~({"type": "Point" "coordinates": [1, 2]})~", "riga 1, colonna 30: un testo dove serve '}' in un oggetto"},
        {R"~({"type": "Point", 7: [1, 2]})~", "riga 1, colonna 19: un numero dove serve un testo come chiave"},
        {R"~({"type" "Point"})~", "riga 1, colonna 15: un testo dove serve ':' dopo una chiave"},
        {R"~({"type": "Point", "coordinates": [1 2]})~", "riga 1, colonna 37: un numero dove serve ']' in un array"},
        {R"~({"type": "Point", "coordinates": [1, 2]}})~", "riga 1, colonna 41: '}' dove serve la fine del file"},
        {"{\"type\": \"Point\", \"nome\": \"\xff\"}", "riga 1, colonna 28: un testo con un byte che non è UTF-8: '\"\\xFF'"},
        {R"~({"type": "Point", "nome": "x)~", "riga 1, colonna 29: un testo senza le virgolette di chiusura: '\"x'"},
        {"{\"type\": \"Point\", \"nome\": \"a\x01\"}",
         R"~(riga 1, colonna 29: un testo con il carattere di controllo U+0001, da scrivere \u0001: '"a<U+0001>')~"},
        {R"~({"type": "Point", "nome": "\q"})~",
         R"~(riga 1, colonna 29: un testo con un carattere non ammesso dopo la barra rovescia: '"\\q')~"},
        {R"~({"type": "Point", "nome": "\u12"})~",
         R"~(riga 1, colonna 32: un testo con \u non seguito da 4 cifre esadecimali: '"\\u12"')~"},
        {R"~({"type": "Point", "nome": "\uD800"})~",
         R"~(riga 1, colonna 34: un testo con un surrogato alto (U+D800..U+DBFF) non seguito da uno basso (U+DC00..U+DFFF): '"\\uD800"')~"},
        {R"~({"type": "Point", "nome": "\uDC00"})~",
         R"~(riga 1, colonna 33: un testo con un surrogato basso (U+DC00..U+DFFF) senza uno alto prima: '"\\uDC00')~"},
        {R"~({"type": "Point", "coordinates": [tru, 2]})~",
         R"~(riga 1, colonna 38: una parola che JSON non conosce (sono ammesse true, false e null): '"coordinates": [tru,')~"},
        {R"~({"type": "Point", "coordinates": [-, 2]})~", "riga 1, colonna 36: un numero senza cifre dopo il meno: '-,'"},
        {R"~({"type": "Point", "coordinates": [1., 2]})~", "riga 1, colonna 37: un numero senza cifre dopo il punto: '1.,'"},
        {R"~({"type": "Point", "coordinates": [1e, 2]})~", "riga 1, colonna 37: un numero senza cifre dopo la e dell'esponente: '1e,'"},
        {R"~({"type": "Point", "coordinates": [1e+, 2]})~",
         "riga 1, colonna 38: un numero senza cifre dopo il segno dell'esponente: '1e+,'"},
        {"\xef\xbb{}", R"~(riga 1, colonna 3: un segno di ordine dei byte non valido (dev'essere EF BB BF): '\xEF\xBB{')~"},
    };
    // The first words are common to these messages, so the table leaves them out and holds only
    // the part from the line number on.
    for (const auto& [text, message] : cases) EXPECT_EQ(failureOf(readText(text)), "JSON non valido alla " + message) << text;
}

// Two kinds of bad feature are skipped, a geometry that is no point and a weight that is no
// number, while the good ones around them keep their order.
TEST(GeoJsonReader, SkipInvalidSkipsFeatures) {
    FieldOptions options;
    options.skipInvalid = true;
    options.weight = "w";
    const std::string line =
        R"({"type": "Feature", "properties": {"w": 1}, "geometry": {"type": "LineString", "coordinates": [[0, 0], [1, 1]]}})";
    const FieldReading reading = readText(collection(point("[1, 2]", R"({"w": 1})") + "," + line + "," + point("[3, 4]", R"({"w": "x"})") +
                                                     "," + point("[5, 6]", R"({"w": 2})")),
                                          options);
    EXPECT_EQ(failureOf(reading), "(read)");
    EXPECT_EQ(pointsOf(reading), "1 2 w1;5 6 w2;");
    // The note lists the skipped features by their index in the file, counted from 0, so features
    // 1 and 2 of the four are named and the good ones are 0 and 3.
    EXPECT_EQ(fieldNotes(reading, true).at(0), "2 elementi saltati per valori non validi (features[1], [2])");
    // Skipping never turns into an empty success: when the only feature is skipped the reading
    // fails, and the message carries the count, here in the singular, to say where the points
    // went.
    EXPECT_EQ(failureOf(readText(collection(line), options)),
              "nessun punto nel file: 1 elemento saltato per valori non validi (features[0])");
}

// With forGrid the group also has xs and ys, columns of single precision, next to its doubles.
TEST(GeoJsonReader, GridSinglesFromTheNumbersAsWritten) {
    FieldOptions options;
    options.forGrid = true;
    options.weight = "w";
    // 16777217 is 2^24 + 1, one more than the 24 bits of a single can follow, and 0.1 and 1e-3
    // have no exact binary form, so these numbers show how the rounding is done.
    const FieldReading reading =
        readText(collection(point("[0.1, 16777217]", R"({"w": 2})") + "," + point("[1e-3, -7]", R"({"w": 1})")), options);
    ASSERT_EQ(failureOf(reading), "(read)");
    // The set is kept in a local because group is a reference into it and is used in the lines
    // that follow.
    const PointSet set = reading.points.pointSet();
    const PointGroup& group = set.groups.at(0);
    // The expected singles come from the same decimal texts through numericValue and storeSingle,
    // so the test asks for that exact conversion. There is one entry for each point: the weight 2
    // of the first does not repeat it here.
    EXPECT_EQ(group.xs, (std::vector<SingleReal>{storeSingle(numericValue("0.1")), storeSingle(numericValue("1e-3"))}));
    EXPECT_EQ(group.ys, (std::vector<SingleReal>{storeSingle(numericValue("16777217")), -7.0f}));
    // On the grid a weight is a number of repetitions, so a fraction has no meaning. The failure
    // is marked as one of usage, since the same file can be read without the grid option.
    const FieldReading fractional = readText(collection(point("[0, 0]", R"({"w": 1.5})")), options);
    ASSERT_TRUE(fractional.failure);
    EXPECT_TRUE(fractional.failure->usage);
    EXPECT_EQ(fractional.failure->message,
              "features[0]: il peso 1.5 non è intero; con --step ogni punto conta tante volte quanto il suo peso, e i pesi devono essere "
              "numeri interi");
    // 1e10 is a whole number but more than 2147483647, the limit of a 32-bit signed count. The
    // message quotes it as the file writes it, not as 10000000000.
    const FieldReading beyond = readText(collection(point("[0, 0]", R"({"w": 1e10})")), options);
    ASSERT_TRUE(beyond.failure);
    EXPECT_EQ(beyond.failure->message, "features[0]: il peso 1e10 supera 2147483647, le volte che la griglia conta un punto");
}

// Only the grid needs singles: without it any double is read; with it a number a single cannot
// hold is named by its feature, its position and its axis.
TEST(GeoJsonReader, SinglesOnlyForTheGrid) {
    const std::string beyond = " è fuori dall'intervallo della precisione singola (la griglia)";
    // These are subnormal doubles, not zero but far below the smallest single. On the grid they
    // become 0 and are no error; only a number too large for a single is refused.
    const std::string tiny = R"({"type": "MultiPoint", "coordinates": [[1e-310, 1e-310], [2e-310, 0], [0, 3e-310]]})";
    // The tiny coordinates of the first feature must pass on the grid, so that the failure falls
    // on 1e300 in the third feature, second position: features[2], position 1, axis Y.
    const std::string wide =
        collection(point("[1e-300, 1e-300]") + "," + point("[1, 2]") + "," +
                   R"({"type": "Feature", "properties": {}, "geometry": {"type": "MultiPoint", "coordinates": [[0, 1], [2, 1e300]]}})");
    // The reference in each row may be bound to a string made on the spot: in a braced initialiser
    // of an aggregate such a temporary lives as long as the array. The largest single is about
    // 3.4e38, so -4e38 and 1e39 are both beyond it.
    const struct {
        const std::string& text;
        bool grid;
        int dimensions;
        std::string failure;
        std::size_t singles;
    } cases[] = {
        {tiny, false, 2, "(read)", 0},
        {wide, false, 2, "(read)", 0},
        {tiny, true, 2, "(read)", 3},
        {wide, true, 2, "features[2]: la coordinata Y (1e300) della posizione 1" + beyond, 0},
        {collection(point("[1, 2, -4e38]")), true, 3, "features[0]: la coordinata Z (-4e38) della posizione 0" + beyond, 0},
        {R"({"type": "Point", "coordinates": [1e39, 0]})", true, 2, "l'oggetto GeoJSON: la coordinata X (1e39) della posizione 0" + beyond,
         0},
    };
    for (const auto& c : cases) {
        FieldOptions options;
        options.forGrid = c.grid;
        options.dimensions = c.dimensions;
        const FieldReading reading = readText(c.text, options);
        EXPECT_EQ(failureOf(reading), c.failure) << c.text;
        // A failing case ends here, so its count of singles is not compared.
        if (reading.failure) continue;
        const PointSet set = reading.points.pointSet();
        const PointGroup& group = set.groups.at(0);
        // Without the grid the single columns stay empty, which is why the first two cases expect
        // 0 although their points were read.
        EXPECT_EQ(group.xs.size(), c.singles) << c.text;
        EXPECT_EQ(group.ys.size(), c.singles) << c.text;
        // Every x of the tiny multipoint must be exactly 0 as a single, so the number of zeros
        // equals the number of points. With no singles the count is 0 as well.
        EXPECT_EQ(std::count(group.xs.begin(), group.xs.end(), 0.0f), static_cast<long>(c.singles)) << c.text;
    }
}

// The hint depends on the numbers alone: 12.5 and 45.4 could be degrees, while 500000 is far
// beyond 180.
TEST(GeoJsonReader, LongitudeAndLatitudeGetTheHint) {
    EXPECT_TRUE(readText(collection(point("[12.5, 45.4]"))).looksGeographic);
    EXPECT_FALSE(readText(collection(point("[500000, 5030000]"))).looksGeographic);
}

// GeoJSON is longitude and latitude (RFC 7946) unless an old-style "crs" member names a
// projected system; a position beyond them stops the file at its feature.
TEST(GeoJsonReader, LongitudeAndLatitudeUnlessTheCrsSaysProjected) {
    const auto named = [](const std::string& crs) { return R"({"type": "name", "properties": {"name": ")" + crs + R"("}})"; };
    // Puts the "crs" before the features, so the reader knows the system when the first position
    // arrives. The opposite order has a case of its own at the end of the table.
    const auto withCrs = [](const std::string& crs, const std::string& features) {
        return R"({"type": "FeatureCollection", "crs": )" + crs + R"(, "features": [)" + features + "]}";
    };
    const std::string far = point("[512300.5, 5034870.25]");
    const std::string outOfRange =
        "features[0]: posizione 0: la longitudine 512300.5 è fuori dall'intervallo da -180 a 180; un GeoJSON ha "
        "longitudine e latitudine WGS84 (RFC 7946): per coordinate nel piano, --planar";
    // Each pair of system and position tests one decision. 32632, 3857 and 25832 are projected, so
    // metres are accepted; CRS84, 4326, 4258 and 4269 are in degrees, so the ranges still hold and
    // 512300.5 is refused under CRS84. A null "crs" counts as none. The limits belong to the
    // ranges, as the point at -180, -90 shows.
    const struct {
        std::string text;
        bool geographic;
        std::string failure;
    } cases[] = {
        {collection(point("[12.5, 45.4]") + "," + point("[-180, -90]")), true, "(read)"},
        {collection(far), false, outOfRange},
        {collection(point("[12.5, 91]")), false,
         "features[0]: posizione 0: la latitudine 91 è fuori dall'intervallo da -90 a 90; un GeoJSON ha longitudine e "
         "latitudine WGS84 (RFC 7946): per coordinate nel piano, --planar"},
        {R"({"type": "Point", "coordinates": [200, 0]})", false,
         "l'oggetto GeoJSON: posizione 0: la longitudine 200 è fuori dall'intervallo da -180 a 180; un GeoJSON ha "
         "longitudine e latitudine WGS84 (RFC 7946): per coordinate nel piano, --planar"},
        {withCrs(named("urn:ogc:def:crs:EPSG::32632"), far), false, "(read)"},
        {withCrs(named("EPSG:3857"), far), false, "(read)"},
        {withCrs(R"({"type": "link", "properties": {"href": "http://example.com/crs/42", "type": "proj4"}})", far), false, "(read)"},
        {withCrs(R"({"type": "EPSG", "properties": {"code": 25832}})", far), false, "(read)"},
        {withCrs(named("urn:ogc:def:crs:OGC:1.3:CRS84"), far), false, outOfRange},
        {withCrs(named("urn:ogc:def:crs:OGC:1.3:CRS84"), point("[12.5, 45.4]")), true, "(read)"},
        {withCrs(named("EPSG:4326"), point("[12.5, 45.4]")), true, "(read)"},
        {withCrs(named("http://www.opengis.net/def/crs/EPSG/0/4258"), point("[12.5, 45.4]")), true, "(read)"},
        {withCrs(R"({"type": "EPSG", "properties": {"code": 4269}})", point("[12.5, 45.4]")), true, "(read)"},
        {withCrs("null", point("[12.5, 45.4]")), true, "(read)"},
        // A "crs" after the features: those read so far were within the ranges.
        {R"({"type": "FeatureCollection", "features": [)" + point("[12.5, 45.4]") + R"(], "crs": )" + named("EPSG:32632") + "}", false,
         "(read)"},
    };
    for (const auto& c : cases) {
        FieldOptions options;
        // Auto leaves the choice between plane and Earth to the file, which is what this table
        // tests; the other two settings fix it beforehand.
        options.distances = Distances::Auto;
        const FieldReading reading = readText(c.text, options);
        EXPECT_EQ(failureOf(reading), c.failure) << c.text;
        // After a failure the flags are not compared, so the geographic column means nothing in
        // those rows.
        if (reading.failure) continue;
        EXPECT_EQ(reading.geographic, c.geographic) << c.text;
        // The answer is held twice, in the reading and in the group of points, and the two must
        // agree.
        EXPECT_EQ(reading.points.pointSet().groups.at(0).geographic, c.geographic) << c.text;
        // The hint is for coordinates read in the plane that look like degrees. Here the reader
        // has decided by itself, so it stays off even for 12.5, 45.4.
        EXPECT_FALSE(reading.looksGeographic) << c.text;
    }
}

TEST(GeoJsonReader, OutOfRangePositionsSkippedOrRefused) {
    // One options object serves the whole test and is changed step by step, so each reading
    // depends on the assignments before it; a block moved elsewhere would run with other settings.
    FieldOptions options;
    options.distances = Distances::Auto;
    options.skipInvalid = true;
    const std::string mixed = point("[12.5, 45.4]") + "," + point("[512300.5, 5034870.25]") + "," + point("[13, 46]");
    const FieldReading skipped = readText(collection(mixed), options);
    ASSERT_EQ(failureOf(skipped), "(read)");
    EXPECT_EQ(pointsOf(skipped), "12.5 45.4;13 46;");
    // Despite its name, skippedLines holds the index of the feature for a GeoJSON file: the second
    // feature gives 1.
    EXPECT_EQ(skipped.skippedLines, (std::vector<std::uint64_t>{1}));
    // A projected system named after a feature was skipped as out of range: not the file's points.
    const std::string late =
        R"({"type": "FeatureCollection", "features": [)" + mixed + R"(], "crs": {"type": "name", "properties": {"name": "EPSG:32632"}}})";
    EXPECT_NE(failureOf(readText(late, options)).find("con --planar il file si legge nel piano"), std::string::npos);
    // --geo holds every file to the ranges, whatever its "crs" says; --planar none, with the hint.
    options.skipInvalid = false;
    options.distances = Distances::Geodesic;
    EXPECT_EQ(failureOf(readText(late, options)),
              "features[1]: posizione 0: la longitudine 512300.5 è fuori dall'intervallo da -180 a 180 (con --geo la prima "
              "coordinata è la longitudine e la seconda la latitudine, in gradi)");
    // In the plane all three positions are read, and since 512300.5 cannot be a longitude the file
    // as a whole does not look geographic, so the hint stays off too.
    options.distances = Distances::Planar;
    const FieldReading planar = readText(late, options);
    ASSERT_EQ(failureOf(planar), "(read)");
    EXPECT_FALSE(planar.geographic);
    EXPECT_FALSE(planar.looksGeographic);
    // Three coordinates are planar, with the hint as before; the grid on the Earth is refused.
    options.distances = Distances::Auto;
    options.dimensions = 3;
    const FieldReading spatial = readText(collection(point("[12.5, 45.4, 120]")), options);
    ASSERT_EQ(failureOf(spatial), "(read)");
    EXPECT_FALSE(spatial.geographic);
    EXPECT_TRUE(spatial.looksGeographic);
    // Back to two coordinates, so that the refusal comes from the grid together with degrees and
    // not from the third coordinate.
    options.dimensions = 2;
    options.forGrid = true;
    const FieldReading grid = readText(collection(point("[12.5, 45.4]")), options);
    ASSERT_TRUE(grid.failure);
    EXPECT_TRUE(grid.failure->usage);
    EXPECT_NE(grid.failure->message.find("--planar"), std::string::npos) << grid.failure->message;
}

/// Everything a reading gives, the numbers by their bits: two readings that print the same
/// here are the same reading.
std::string everythingOf(const FieldReading& reading) {
    std::ostringstream out;
    // The two flags are printed side by side without a blank: "10" means geographic and no hint,
    // "01" the opposite.
    out << failureOf(reading) << " rows " << reading.rows << " skipped " << reading.skipped << " zero " << reading.zeroWeights << " texts "
        << reading.textWeights << " geo " << reading.geographic << reading.looksGeographic << "\n";
    const PointSet set = reading.points.pointSet();
    for (const PointGroup& group : set.groups) {
        out << "[" << group.name << "]";
        for (const auto* column : {&group.x, &group.y, &group.z, &group.weight}) {
            // The bits tell apart what a decimal print could merge, such as 0 and -0 or two
            // neighbouring doubles. The stream goes back to decimal after each value because
            // std::hex would otherwise stay on for later integers.
            for (const double value : *column) out << " " << std::hex << std::bit_cast<std::uint64_t>(value) << std::dec;
            out << ";";
        }
        out << "\n";
    }
    return out.str();
}

// A collection of plain points is parsed by simdjson; one member with an escaped name in it
// has the whole file read by the streaming parser instead. Both must give the same bits.
TEST(GeoJsonReader, TheFastPathReadsWhatTheStreamingParserReads) {
    struct SameCase {
        const char* what;
        std::string features;
        std::string weight, group;
        Distances distances = Distances::Planar;
        int dimensions = 2;
    };
    // Each number sits on an edge of conversion: the smallest subnormal 4.9e-324, a value just
    // under the smallest normal double, the largest double, 2^53 + 1, the lowest 64-bit signed
    // integer, 2^64 - 1 and 2^64, and an underflow to zero. The long one is exactly 1 + 2^-53,
    // halfway between 1 and the next double, so one digit ignored would change the result. -0
    // appears as an integer and with a point.
    const std::string hard =
        "[-0, 4.9e-324],"
        "[2.2250738585072011e-308, 1.7976931348623157e308],"
        "[9007199254740993, -9223372036854775808],"
        "[18446744073709551615, 18446744073709551616],"
        "[0.1e-400, 123456789012345678901234567890e-10],"
        "[1.00000000000000011102230246251565404236316680908203125, -0.0]";
    // The numbers are read in the plane unless a case says otherwise, since most of the hard ones
    // would fail the ranges of longitude and latitude. The last weight is written under "W" while
    // "w" is asked for, and sits beside a nested member that must be passed over.
    const SameCase cases[] = {
        {"numbers hard to round", R"({"type": "Feature", "geometry": {"type": "MultiPoint", "coordinates": [)" + hard + "]}}", "", ""},
        {"weights beyond 2^53, -0, texts, zero",
         point("[1, 2]", R"({"w": 9007199254740993})") + "," + point("[3, 4]", R"({"w": 18446744073709551617})") + "," +
             point("[5, 6]", R"({"w": -0})") + "," + point("[7, 8]", R"({"w": "35"})") + "," +
             point("[9, 1]", R"({"W": 1e-320, "x": [true, null, {}]})"),
         "w", ""},
        {"groups by number and by text, in order of first appearance",
         point("[1, 2]", R"({"g": 1})") + "," + point("[3, 4]", R"({"g": "1"})") + "," + point("[5, 6]", R"({"g": 1.0})") + "," +
             point("[7, 8]", R"({"g": -0})") + "," + point("[9, 1]", R"({"g": 0.0})") + "," +
             point("[2, 2]", R"({"g": 18446744073709551616})") + "," + point("[3, 3]", R"({"g": "città"})") + "," +
             point("[4, 4]", R"({"g": 1e0, "id": 7})"),
         "", "g"},
        {"longitude and latitude", point("[7.68, 45.07]") + "," + point("[-180, 90]"), "", "", Distances::Auto},
        {"three dimensions, a measure left out",
         point("[1, 2, 3, 4]") + "," +
             R"({"type": "Feature", "geometry": {"type": "MultiPoint", "coordinates": [[1, 2, 3], [4, 5, 6]]}, "properties": null})",
         "", "", Distances::Planar, 3},
    };
    for (const SameCase& c : cases) {
        FieldOptions options;
        options.weight = c.weight;
        options.group = c.group;
        options.distances = c.distances;
        options.dimensions = c.dimensions;
        const std::string fast = collection(c.features);
        // Drops the opening brace of the fast text and puts back one followed by the extra member,
        // so the two files differ in nothing but a member the reading ignores. The escape in its
        // name is what sends the file to the other parser.
        const std::string streamed = R"({"n\u0061me": "x", )" + fast.substr(1);
        const std::string read = everythingOf(readText(fast, options));
        EXPECT_EQ(read, everythingOf(readText(streamed, options))) << c.what;
        // Two readings that failed alike would also be equal, so this makes sure that points were
        // really read and compared.
        EXPECT_EQ(read.substr(0, 6), "(read)") << c.what << ": " << read;
    }
}

// The fast path parses the features a piece at a time, cut at a comma between a '}' and a
// '{'; such a comma inside a text or a nested value is no cut, and the SAX reader reads the
// file. Cut into pieces of any size, read by one thread or several, a file gives what it gives
// read whole, to the bit, its groups in the same order, its failures and skips too.
TEST(GeoJsonReader, PiecesOfAnySizeReadWhatTheWholeFileReads) {
    // Several of these texts are traps for the cutting: "},{" inside a string, objects side by
    // side in a nested array, a "]" in a member after the features. The last case leaves a comma
    // before a closing brace in the second feature, so the error lies beyond the first piece and
    // must still be reported as for the whole file.
    const struct {
        const char* what;
        std::string text;
        bool skipInvalid = false;
    } cases[] = {
        {"groups in order of first appearance, one of zero weights only",
         collection(point("[1, 1]", R"({"w": 1, "g": "b"})") + "," + point("[2, 2]", R"({"w": 0, "g": "z"})") + "," +
                    point("[3, 3]", R"({"w": 2, "g": "a"})") + "," + point("[4, 4]", R"({"w": 1, "g": "b"})") + "," +
                    point("[5, 5]", R"({"w": 1, "g": 5})"))},
        {"plain points and a multipoint",
         collection(
             point("[1.5, 2]", R"({"w": 2, "g": "a"})") + ",\n" + point("[3, 4e-1]", R"({"w": 1, "g": 7})") + " , " +
             R"({"type": "Feature", "properties": {"g": "a", "w": 3}, "geometry": {"type": "MultiPoint", "coordinates": [[5, 6], [7, 8]]}})")},
        {"a text that looks like a cut",
         collection(point("[1, 2]", R"({"w": 1, "g": "x},{y"})") + "," + point("[3, 4]", R"({"w": 2, "g": "},{"})"))},
        {"nested objects side by side", collection(point("[1, 2]", R"({"w": 1, "g": "a", "parti": [{"p": 1},{"q": [{}, {}]}]})") + "," +
                                                   point("[3, 4]", R"({"w": 1, "g": "a"})"))},
        {"members after the features", R"({"type": "FeatureCollection", "features": [)" + point("[1, 2]", R"({"w": 1, "g": "a"})") + "," +
                                           point("[3, 4]", R"({"w": 1, "g": "b"})") + R"(], "bbox": [1, 2, 3, 4], "nome": "]"})"},
        {"no feature", collection("")},
        {"a bad feature", collection(point("[1, 2]", R"({"w": 1, "g": "a"})") + "," + point("[3]", R"({"w": 1, "g": "a"})")), false},
        {"a bad feature skipped",
         collection(point("[1, 2]", R"({"w": 1, "g": "a"})") + "," + point("[3]", R"({"w": 1, "g": "a"})") + "," +
                    point("[5, 6]", R"({"w": -1, "g": "a"})") + "," + point("[7, 8]", R"({"w": 4, "g": "c"})")),
         true},
        {"a syntax error in a later piece",
         collection(point("[1, 2]", R"({"w": 1, "g": "a"})") + "," + point("[3, 4]", R"({"w": 1, "g": "a"},)"))},
    };
    for (const auto& c : cases) {
        FieldOptions options;
        options.weight = "w";
        options.group = "g";
        options.skipInvalid = c.skipInvalid;
        // The reference is read before threads and pieceBytes are set, and everything else in the
        // options stays the same for the readings compared with it.
        const std::string whole = everythingOf(readText(c.text, options));
        for (const int threads : {1, 3}) {
            // A point at [1, 1] with a one-digit weight and a one-letter group takes 107 bytes, so
            // even the largest size here is less than such a feature, and a piece must be let grow
            // to hold one.
            for (const std::size_t bytes : {1, 2, 7, 40, 100}) {
                options.threads = threads;
                options.pieceBytes = bytes;
                EXPECT_EQ(everythingOf(readText(c.text, options)), whole) << c.what << ", pieces of " << bytes << " on " << threads;
            }
        }
    }
    // The same bits as the SAX reader's, which reads the file with an escaped member.
    FieldOptions options;
    options.weight = "w";
    // Set for both readings below, which therefore differ only in the escaped member.
    options.pieceBytes = 1;
    const std::string fast = collection(point("[0.1, 0.2]", R"({"w": 3})") + "," + point("[1e-3, 7]", R"({"w": "2"})"));
    const std::string read = everythingOf(readText(fast, options));
    EXPECT_EQ(read, everythingOf(readText(R"({"n\u0061me": "x", )" + fast.substr(1), options)));
    EXPECT_EQ(read.substr(0, 6), "(read)") << read;
}

// A file whose size is known is parsed on several threads while the rest of it is read: the
// same reading as one thread's, from a source that gives a few bytes at a time, with its size
// told right, told too small (the file grew: the SAX reader reads it whole) or too large.
TEST(GeoJsonReader, AFileParsedAsItIsReadReadsWhatTheWholeFileReads) {
    class Trickle final : public std::streambuf {
    public:
        // The buffer keeps its own copy of the text, because setg points straight into it for as
        // long as the stream is read.
        explicit Trickle(std::string text) : text_(std::move(text)) {}

    private:
        // Called when the current window is used up: it opens the next one, of at most 64 bytes,
        // and returns its first byte without consuming it, as the stream classes require.
        // to_int_type keeps a byte of value 0xFF from being taken for the end of the file. At the
        // end given_ no longer moves, so later calls report the end again.
        int_type underflow() override {
            if (given_ == text_.size()) return traits_type::eof();
            const std::size_t step = std::min<std::size_t>(64, text_.size() - given_);
            setg(text_.data() + given_, text_.data() + given_, text_.data() + given_ + step);
            given_ += step;
            return traits_type::to_int_type(*gptr());
        }
        std::string text_;
        std::size_t given_ = 0;
    };
    std::string features;
    // Each feature takes at least 111 bytes, so the text is over 22,000 bytes long and gives many
    // pieces of about 300. The five groups and three weights recur all along it, so the pieces
    // share groups that have to be joined in the right order.
    for (int i = 0; i < 200; ++i) {
        features += (i > 0 ? "," : "") + point("[" + std::to_string(i) + ".25, -" + std::to_string(i % 7) + "]",
                                               R"({"w": )" + std::to_string(1 + i % 3) + R"(, "g": ")" + std::to_string(i % 5) + R"("})");
    }
    // The second text fails in its last feature and the third after the end of the document, so an
    // error found late must come out the same although earlier pieces were parsed meanwhile.
    const std::string cases[] = {
        collection(features),
        collection(features + "," + point("[1]", R"({"w": 1, "g": "0"})")),
        collection(features) + " x",
    };
    for (const std::string& text : cases) {
        FieldOptions options;
        options.weight = "w";
        options.group = "g";
        // Read before threads, pieceBytes and fileBytes are set. It goes through a string stream,
        // so the 64-byte windows are not part of the reference.
        const std::string whole = everythingOf(readText(text, options));
        options.threads = 3;
        options.pieceBytes = 300;
        // fileBytes is only what the reader is told, and the stream decides where the file ends.
        // 100 is less than one feature, and three times the size promises bytes that never come.
        for (const std::uint64_t told : {std::uint64_t{text.size()}, std::uint64_t{100}, std::uint64_t{3 * text.size()}}) {
            options.fileBytes = told;
            // A Trickle can be read only once, so each reading gets a new one.
            Trickle source(text);
            std::istream in(&source);
            EXPECT_EQ(everythingOf(readGeoJson(in, options)), whole)
                << "told " << told << " of " << text.size() << ": " << text.substr(text.size() - 40);
        }
    }
}

// A source that gives its first block and then would hold its next read: a file bad in that
// block fails without asking for more.
TEST(GeoJsonReader, AFileBadInItsFirstBlockFailsBeforeTheNextRead) {
    // Hands over the whole text at the first request and records whether there was a second. The
    // answer to that second request is the end of the file, so a reader that asks too much makes
    // the test fail and does not hang it.
    class OneBlock final : public std::streambuf {
    public:
        explicit OneBlock(std::string text) : text_(std::move(text)) {}
        bool askedAgain = false;

    private:
        int_type underflow() override {
            if (given_) {
                askedAgain = true;
                return traits_type::eof();
            }
            given_ = true;
            setg(text_.data(), text_.data(), text_.data() + text_.size());
            return traits_type::to_int_type(text_[0]);
        }
        std::string text_;
        bool given_ = false;
    };
    // The text is 47 bytes and ends at the "o" of "no". After "n" only the "u" of null could
    // follow, so the error is certain at column 47 without another byte.
    OneBlock block(R"({"type": "FeatureCollection", "features": [{ no)");
    std::istream in(&block);
    const FieldReading reading = readGeoJson(in, FieldOptions{});
    EXPECT_EQ(failureOf(reading),
              "JSON non valido alla riga 1, colonna 47: una parola che JSON non conosce (sono ammesse true, false e null): '\"features\": "
              "[{ no', dove serve un testo come chiave");
    EXPECT_FALSE(block.askedAgain);
}

// A text as a file the threads read at their offsets. A read gives at most `most` bytes, as a
// system may; `end`: the bytes end there, whatever size() says (a file cut short as it is read),
// though a read from `resumes` on gives them again (a file grown back meanwhile).
struct TextAtOffsets final : CsvFileBytes {
    // Keeps a reference to the text, which must outlive this object. The end starts at the text's
    // size, so nothing is cut until a test lowers it.
    TextAtOffsets(const std::string& bytes, std::size_t readAtMost) : text(bytes), most(readAtMost), end(bytes.size()) {}
    // Only what is said about the size changes here; readAt goes by the text and the end. A
    // claimed 0 stands for "not set", so a size of zero cannot be claimed for a text that has
    // bytes.
    std::uint64_t size() const override { return claimed != 0 ? claimed : text.size(); }
    // May be called by several threads at once, so the marks it leaves, the count and the farthest
    // byte, are atomic. Returning 0 means the end of the file; a smaller count than asked for does
    // not.
    std::size_t readAt(std::uint64_t at, char* buffer, std::size_t capacity) override {
        if (stopped) ++readsAfterTheBreak;
        // The start of the read decides which end applies. With an end of 65536 and resumes at
        // 66536, a read at 66000 finds nothing while one at 66536 gets bytes up to the end of the
        // text.
        const std::size_t until = at >= resumes ? text.size() : end;
        if (at >= until) return 0;
        // The subtraction cannot wrap, since the line before has returned for an offset at or past
        // the end.
        const std::size_t count = std::min({capacity, most, until - static_cast<std::size_t>(at)});
        text.copy(buffer, count, static_cast<std::size_t>(at));
        // Raises farthest to the end of this read unless it is already there. When another thread
        // changes it first, the exchange fails and loads the new value into was: with 4093 seen,
        // 8186 to store and 12279 stored meanwhile, the test then finds 12279 and the loop ends
        // without lowering it.
        for (std::uint64_t was = farthest; was < at + count && !farthest.compare_exchange_weak(was, at + count);) {}
        return count;
    }
    // The break is noticed when the reader asks, and from then on it holds. Reads made before the
    // first question are not counted as reads after the break.
    bool broken() override {
        stopped = stopped || breaks;
        return stopped;
    }

    const std::string& text;
    std::size_t most;
    // Where the bytes end for a read that starts before resumes.
    std::size_t end;
    // The largest offset there is, so by default the bytes never come back after the end.
    std::size_t resumes = static_cast<std::size_t>(-1);
    std::uint64_t claimed = 0;  // the size said, where it is not the text's
    bool breaks = false;        // a break comes as the file is read
    // Kept apart from breaks so that a test can tell a break that was set from one the reader has
    // asked about.
    bool stopped = false;
    std::atomic<int> readsAfterTheBreak{0};
    std::atomic<std::uint64_t> farthest{0};  // the end of the farthest bytes read
};

// Features enough for many stretches after the first block (64 KiB), weights and groups in
// them, `bad` as the one before the last where it is given.
std::string manyFeatures(int count, const std::string& bad = "") {
    std::string features;
    for (int i = 0; i < count; ++i) {
        features +=
            (i > 0 ? "," : "") + (i == count - 2 && !bad.empty()
                                      ? bad
                                      : point("[" + std::to_string(i) + ".25, -" + std::to_string(i % 7) + "]",
                                              R"({"w": )" + std::to_string(1 + i % 3) + R"(, "g": ")" + std::to_string(i % 5) + R"("})"));
    }
    return features;
}

FieldOptions weightsAndGroups(int threads) {
    FieldOptions options;
    options.weight = "w";
    options.group = "g";
    options.threads = threads;
    // Between two and three features of manyFeatures, so a text of 1500 is cut into hundreds of
    // pieces.
    options.pieceBytes = 300;
    return options;
}

// A file read at its offsets by its threads, however few bytes each read gives, reads what the
// stream of its bytes reads: the fast path's points to the bit, the SAX reader's failures.
TEST(GeoJsonReader, AFileAtItsOffsetsReadsWhatItsStreamReads) {
    const std::string features = manyFeatures(1500);
    std::string zeroWeights = features;
    // The five characters of the pattern are followed by the weight, which in manyFeatures is a
    // single digit from 1 to 3, so overwriting one character is enough and the length stays the
    // same. The search goes on after that digit.
    for (std::size_t at = 0; (at = zeroWeights.find(R"("w": )", at)) != std::string::npos; at += 6) zeroWeights[at + 5] = '0';
    std::string oneBlock = collection(manyFeatures(300));
    // The blanks go before the closing "]}", where JSON ignores white space. The 300 features take
    // well under 65536 bytes, so the difference is positive and the file ends exactly with the
    // block, with no byte left for a second read.
    oneBlock.insert(oneBlock.size() - 2, 65536 - oneBlock.size(), ' ');  // exactly the first block
    const struct {
        const char* what;
        std::string text;
        // Off for the case of zero weights, whose groups are dropped below so that the weights
        // alone decide the outcome.
        bool grouped = true;
    } cases[] = {
        {"points, weights and groups", collection(features)},
        {"a bad feature near the end", collection(manyFeatures(1500, point("[1]", R"({"w": 1, "g": "0"})")))},
        {"a weight that is no number", collection(manyFeatures(1500, point("[1, 2]", R"({"w": true, "g": "0"})")))},
        {"bytes after the document", collection(features) + " x"},
        {"every weight zero, no groups: failing once the pieces are parsed", collection(zeroWeights), false},
        {"an escape: the SAX reader's", R"({"n\u0061me": "x", )" + collection(features).substr(1)},
        {"a file shorter than the first block", collection(manyFeatures(20))},
        {"a file of exactly the first block", oneBlock},
        {"empty", ""},
    };
    for (const auto& c : cases) {
        for (const int threads : {1, 3}) {
            FieldOptions options = weightsAndGroups(threads);
            if (!c.grouped) options.group.clear();
            // The reference uses the same options and number of threads and differs only in coming
            // from a stream.
            const std::string streamed = everythingOf(readText(c.text, options));
            // 7 bytes make every larger request come back short, 4093 does not divide 65536 so
            // that reads and blocks end at different places, and 1 MiB is more than any text here,
            // so it never limits a read.
            for (const std::size_t most : {std::size_t{7}, std::size_t{4093}, std::size_t{1} << 20}) {
                TextAtOffsets file(c.text, most);
                EXPECT_EQ(everythingOf(readGeoJson(file, options)), streamed)
                    << c.what << ", " << threads << " threads, reads of at most " << most;
            }
        }
    }
    // Checks the text built above, since its case tests the exact border only if it has exactly
    // this size.
    ASSERT_EQ(oneBlock.size(), 65536u);
    // The cases compare two readings with each other, which two equal failures would satisfy too;
    // this shows that the plain text is really read.
    EXPECT_EQ(everythingOf(readText(collection(features), weightsAndGroups(1))).substr(0, 6), "(read)");
}

// A file that changes as it is read: cut short, it ends where the first stretch ended short,
// whatever later stretches found once it grew back; grown past the size it had, it is read on
// to its end; a size told too large or too small reads the same file, and one too large for any
// block has it read in order by the SAX reader.
TEST(GeoJsonReader, AFileAtItsOffsetsEndsWhereItsBytesEnd) {
    const std::string text = collection(manyFeatures(1500));
    // The search starts at the middle, past 83,000 bytes, so the cut lies after the first block.
    // In these texts ",{" occurs only between two features, and adding 1 gives the place of the
    // brace.
    const std::size_t feature = text.find(",{", text.size() / 2) + 1;  // a feature's start
    constexpr std::uint64_t kNoRoom = std::numeric_limits<std::uint64_t>::max();
    for (const int threads : {1, 3}) {
        const FieldOptions options = weightsAndGroups(threads);
        // The cuts fall just before the comma between two features, just after it, inside a
        // feature, inside the first block, at its end, one byte past it, and before the last brace
        // of the file.
        for (const std::size_t end :
             {feature - 1, feature, feature + 5, std::size_t{100}, std::size_t{65536}, std::size_t{65537}, text.size() - 1}) {
            TextAtOffsets file(text, 4093);
            file.end = end;
            // Leaves a gap of 1000 bytes and then the rest of the text, so a thread reading
            // farther on gets good bytes that must not reach the result.
            file.resumes = end + 1000;
            // The file must read like the stream of its first bytes alone, with the same failure
            // and the same points, and nothing from after the gap.
            EXPECT_EQ(everythingOf(readGeoJson(file, options)), everythingOf(readText(text.substr(0, end), options)))
                << "cut at " << end << " of " << text.size() << ", " << threads << " threads";
        }
        const std::string whole = everythingOf(readText(text, options));
        // The sizes below are worth comparing only if the whole text is read, so a failure here
        // ends the test.
        ASSERT_EQ(whole.substr(0, 6), "(read)");
        // 1000 is less than the first block and 70000 just past it; half the size falls among the
        // features, and three times the size runs beyond the end.
        for (const std::uint64_t claimed :
             {std::uint64_t{1000}, std::uint64_t{70000}, std::uint64_t{text.size() / 2}, std::uint64_t{text.size() * 3}, kNoRoom}) {
            TextAtOffsets file(text, 4093);
            file.claimed = claimed;
            EXPECT_EQ(everythingOf(readGeoJson(file, options)), whole) << "told " << claimed << ", " << threads << " threads";
        }
    }
}

// A file bad in its first block fails there, nothing after the block read; a break that came
// as the file was read ends the reading without a point, nothing read after it.
TEST(GeoJsonReader, AFileAtItsOffsetsFailsInItsFirstBlockAndStopsAtABreak) {
    const std::string features = manyFeatures(1500);
    // The same broken start as for the stream, followed by features, so that there are bytes after
    // the first block which the reader could wrongly fetch.
    const std::string bad = R"({"type": "FeatureCollection", "features": [{ no)" + features;
    TextAtOffsets early(bad, 4093);
    const FieldReading failed = readGeoJson(early, weightsAndGroups(3));
    EXPECT_EQ(failureOf(failed), failureOf(readText(bad, weightsAndGroups(3))));
    EXPECT_NE(failureOf(failed), "(read)");
    // Offsets start at 0, so 65536 is the end of the first block. The text is more than twice as
    // long, so a read into the next block would show.
    EXPECT_LE(early.farthest, 65536u);
    for (const int threads : {1, 3}) {
        const std::string text = collection(features);
        TextAtOffsets file(text, 4093);
        // Set before the reading starts, so the first call of broken() already reports the break.
        file.breaks = true;
        const FieldReading reading = readGeoJson(file, weightsAndGroups(threads));
        // Shows that the reader asked at all; without a question the count of later reads would be
        // 0 and prove nothing.
        EXPECT_TRUE(file.stopped);
        EXPECT_EQ(file.readsAfterTheBreak, 0);
        EXPECT_EQ(reading.rows, 0u);
    }
}

}  // namespace
}  // namespace centroide
