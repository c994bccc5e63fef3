/*
 * Turns one layer of a vector source into the points, weights and groups the analysis takes, and
 * describes coordinate systems. readGisLayer opens the source, picks a layer and gives it to a
 * LayerReading, which settles the fields, then the systems, and only then reads the features. A
 * point passes on as it is; a line or polygon becomes one point at its centre, weighted by its
 * length or area. Failures and counts are written into the GisReading that comes back, and notes
 * are added only when the reading has no failure.
 */
#include "gisdata/gis_reader.h"

#include <cpl_conv.h>
#include <cpl_vsi.h>
#include <gdal_priv.h>
#include <ogr_spatialref.h>
#include <ogrsf_frmts.h>

#include <charconv>
#include <cmath>
#include <memory>
#include <optional>
#include <utility>

#include "compute/points.h"
#include "gisdata/gdal_session.h"
#include "gisdata/part_centres.h"

namespace centroide {

namespace {

constexpr double kDegree = 0.0174532925199433;  // GDAL's value of the degree, in radians

std::string quoted(std::string_view text) { return "\"" + quotedText(text) + "\""; }

std::string listed(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) text += (text.empty() ? "" : ", ") + quoted(name);
    return text;
}

/// The unit's name as the report says it: Italian for the common ones, else the system's own.
std::string unitName(const char* name) {
    // A null name becomes an empty text. The comparison is exact, so a spelling outside these
    // lists passes through unchanged.
    const std::string unit = name == nullptr ? "" : name;
    if (unit == "metre" || unit == "meter" || unit == "Meter" || unit == "m") return "metri";
    if (unit == "kilometre" || unit == "kilometer") return "chilometri";
    if (unit == "degree" || unit == "Degree") return "gradi";
    if (unit == "US survey foot" || unit == "Foot_US") return "piedi US";
    if (unit == "foot" || unit == "Foot" || unit == "international foot") return "piedi";
    return unit;
}

/// "EPSG:32632" where the system, or the one it matches with certainty, has an authority's code.
std::string authorityName(const OGRSpatialReference& srs) {
    const char* authority = srs.GetAuthorityName(nullptr);
    const char* code = srs.GetAuthorityCode(nullptr);
    if (authority != nullptr && code != nullptr) return std::string(authority) + ":" + code;
    // A Shapefile's .prj holds the system's definition without its code: PROJ finds it.
    int count = 0;
    // FindMatches allocates both the matches and the confidences, so both are released below
    // whether or not a match was good enough.
    int* confidences = nullptr;
    OGRSpatialReferenceH* matches = srs.FindMatches(nullptr, &count, &confidences);
    std::string name;
    // Matches come best first, with a confidence from 0 to 100. At 70 the name stays empty and
    // describe() falls back on the system's title; at 90 or more the code is taken. The count is
    // tested first because there is nothing to index when it is 0.
    if (count > 0 && confidences[0] >= 90) {
        const auto* match = OGRSpatialReference::FromHandle(matches[0]);
        authority = match->GetAuthorityName(nullptr);
        code = match->GetAuthorityCode(nullptr);
        if (authority != nullptr && code != nullptr) name = std::string(authority) + ":" + code;
    }
    // Only now: the authority and code read from the match are its own strings, already copied
    // into the name.
    OSRFreeSRSArray(matches);
    CPLFree(confidences);
    return name;
}

CoordinateSystem describe(const OGRSpatialReference* srs) {
    CoordinateSystem system;
    // A GeoPackage written without a system says so with one of its two placeholders.
    const char* title = srs == nullptr ? nullptr : srs->GetName();
    // The system goes back as constructed, before known is set. prepareSystem relies on this to
    // treat a placeholder as no system at all, so that nothing is transformed from it.
    if (srs == nullptr ||
        (title != nullptr && (sameName(title, "Undefined geographic SRS") || sameName(title, "Undefined Cartesian SRS")))) {
        return system;
    }
    system.known = true;
    system.geographic = srs->IsGeographic();
    system.title = title == nullptr ? "" : title;
    system.name = authorityName(*srs);
    if (system.name.empty()) system.name = system.title;
    const char* unit = nullptr;
    if (system.geographic) {
        srs->GetAngularUnits(&unit);
    } else {
        srs->GetLinearUnits(&unit);
    }
    system.unit = unitName(unit);
    OGRErr failed = OGRERR_NONE;
    system.semiMajor = srs->GetSemiMajor(&failed);
    const double inverse = srs->GetInvFlattening(&failed);
    // An inverse flattening of 0 is how a sphere is written, so it must not be divided by: a
    // sphere gets flattening 0, while 298.257223563 gives about 0.0033528.
    system.flattening = inverse == 0 ? 0 : 1 / inverse;
    // exportToWkt allocates the text. It is copied, then freed on both paths; CPLFree accepts
    // null.
    char* wkt = nullptr;
    const char* const options[] = {"FORMAT=WKT2_2018", nullptr};
    if (srs->exportToWkt(&wkt, options) == OGRERR_NONE && wkt != nullptr) system.wkt = wkt;
    CPLFree(wkt);
    return system;
}

/// How a field gives a weight or a group.
struct FieldUse {
    // -1 stands for no field asked for: weightOf then gives 1, groupOf leaves the name empty, and
    // no index in prepareFields equals it.
    int index = -1;
    OGRFieldType type = OFTString;
};

/// The shortest decimal of a double, which reads back to it: the text the grid's single is
/// taken from (a CSV of the same points holds the same texts), and a real group's name.
std::string shortest(double value) {
    char text[40];
    // Whole numbers are written in plain digits, since to_chars would turn 100000 into 1e+05; a
    // real group 100000.0 is thus named like the integer 100000. The bound keeps the cast within
    // long long, and infinities and NaN fail the test and go to to_chars.
    if (value == std::floor(value) && std::fabs(value) < 0x1p63) {
        return std::to_string(static_cast<long long>(value));
    }
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    return std::string(text, end);
}

// Text is not a number here; prepareFields lets it through separately for a weight, because
// weightOf can parse it.
bool isNumberField(OGRFieldType type) { return type == OFTInteger || type == OFTInteger64 || type == OFTReal; }

// One reading of one layer. It keeps references to the options, the result and the layer, so all
// three must outlive it. Each feature goes through take(), which either hands points to the
// collector, leaves the feature out and counts it, or records a problem that read() turns into a
// skip or a failure.
class LayerReading {
public:
    // Members are initialised in the order of their declarations, and collectorOptions_ needs
    // weighted_ just as collector_ needs collectorOptions_: moving those declarations would build
    // one from a value not yet set.
    LayerReading(const GisOptions& options, GisReading& out, OGRLayer& layer)
        : options_(options),
          out_(out),
          layer_(layer),
          weighted_(weighted(options, layer)),
          collectorOptions_(collectorOptions(options, weighted_)),
          collector_(collectorOptions_) {}

    // A preparation that returns false has already written its failure into the result, so there
    // is nothing more to report here.
    void run() {
        if (!prepareFields() || !prepareSystem()) return;
        read();
    }

private:
    /// A layer that may hold lines or polygons weighs its points, by the length or the area;
    /// a point layer is weighted only by a weight field, as a CSV of its points is.
    static bool weighted(const GisOptions& options, OGRLayer& layer) {
        // Flattening drops the Z and M variants, so a 3D point layer still counts as points. A
        // layer of undeclared type counts as weighted even if it turns out to hold only points,
        // each then weighing 1.
        const OGRwkbGeometryType type = wkbFlatten(layer.GetGeomType());
        return !options.field.weight.empty() || (!options.pointsOnly && type != wkbPoint && type != wkbMultiPoint);
    }
    static FieldOptions collectorOptions(const GisOptions& options, bool weighted) {
        // A copy is changed, not the options: options_.field.weight stays empty, and prepareFields
        // still sees that no weight field was asked for.
        FieldOptions field = options.field;
        // The collector keeps weights where it is given a weight's name.
        if (weighted && field.weight.empty()) field.weight = "\x01";
        return field;
    }

    // Returns false so that a preparation step can end with `return fail(...)`. It replaces any
    // failure already there, which read() uses to put its own words over the collector's.
    bool fail(std::string message, bool usage = false) {
        out_.reading.failure = FieldFailure{"strato " + quoted(out_.layer) + ": " + std::move(message), usage};
        return false;
    }

    /// The field named `name` (letter case ignored), or a failure naming the layer's fields.
    bool findField(const std::string& name, const char* role, FieldUse& use) {
        OGRFeatureDefn* definition = layer_.GetLayerDefn();
        use.index = definition->GetFieldIndex(name.c_str());
        if (use.index < 0) {
            for (int i = 0; i < definition->GetFieldCount() && use.index < 0; ++i) {
                if (sameName(definition->GetFieldDefn(i)->GetNameRef(), name)) use.index = i;
            }
        }
        // Still negative after both lookups. The message lists the fields there are, or says that
        // the layer has none.
        if (use.index < 0) {
            std::vector<std::string> names;
            for (int i = 0; i < definition->GetFieldCount(); ++i) names.emplace_back(definition->GetFieldDefn(i)->GetNameRef());
            return fail("non c'è il campo " + quoted(name) + " (" + role + "); " +
                        (names.empty() ? std::string("lo strato non ha campi") : "i campi sono " + listed(names)));
        }
        // weightOf and groupOf choose how to read each value by this type, so it is looked up once
        // here.
        use.type = definition->GetFieldDefn(use.index)->GetType();
        return true;
    }

    bool prepareFields() {
        OGRFeatureDefn* definition = layer_.GetLayerDefn();
        // Without a geometry field every feature would fail with a null geometry; the layer is
        // refused once instead.
        if (definition->GetGeomFieldCount() == 0) return fail("lo strato non ha geometrie");
        if (!options_.field.weight.empty()) {
            if (!findField(options_.field.weight, "il peso", weight_)) return false;
            // A wrong type is refused for the whole layer before any feature is read. Text passes,
            // because its values are judged one by one in weightOf.
            if (!isNumberField(weight_.type) && weight_.type != OFTString) {
                return fail("il campo " + quoted(options_.field.weight) + " (il peso) non è numerico: è di tipo " +
                            OGRFieldDefn::GetFieldTypeName(weight_.type));
            }
        }
        if (!options_.field.group.empty() && !findField(options_.field.group, "il gruppo", group_)) return false;
        // Fields that are not read are not decoded (several times faster on a GeoPackage).
        std::vector<std::string> ignored{"OGR_STYLE"};
        // Everything but the weight and the group is ignored. The geometry is still read, as
        // OGR_GEOMETRY is not put in the list.
        for (int i = 0; i < definition->GetFieldCount(); ++i) {
            if (i != weight_.index && i != group_.index) ignored.emplace_back(definition->GetFieldDefn(i)->GetNameRef());
        }
        // These pointers lead into the strings of `ignored`, which must not change until the call
        // below. GDAL finds the end of the list by the null.
        std::vector<const char*> list;
        for (const std::string& name : ignored) list.push_back(name.c_str());
        list.push_back(nullptr);
        layer_.SetIgnoredFields(list.data());
        return true;
    }

    // Settles three things in order: the system the coordinates are analysed in, the ellipsoid on
    // which shapes are measured (earth_), and whether distances are geodesic (geodesic_). Later
    // steps use the results of earlier ones, and read() needs all of them.
    bool prepareSystem() {
        const OGRSpatialReference* own = layer_.GetSpatialRef();
        out_.source = describe(own);
        // Keeps a placeholder system from being used as the source of a transformation.
        if (!out_.source.known) own = nullptr;
        if (options_.toCrs.empty()) {
            out_.analysed = out_.source;
        } else {
            if (own == nullptr) {
                return fail("non ha un sistema di coordinate: --to-crs " + quotedText(options_.toCrs) +
                            " non sa da quale trasformare i punti");
            }
            OGRSpatialReference target;
            // A code or a definition only: no file is read and no address asked.
            const char* const limits[] = {"ALLOW_NETWORK_ACCESS=NO", "ALLOW_FILE_ACCESS=NO", nullptr};
            if (target.SetFromUserInput(options_.toCrs.c_str(), limits) != OGRERR_NONE) {
                out_.reading.failure = FieldFailure{"--to-crs: sistema di coordinate sconosciuto: " + quoted(options_.toCrs), true};
                return false;
            }
            // Both ends are set to x as longitude or easting and y as latitude or northing. In the
            // authority's order EPSG:4326 gives latitude first, and checked() would then test a
            // longitude against the latitude limit.
            target.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
            // A copy, because the layer owns its system and gives it as const.
            OGRSpatialReference from(*own);
            from.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
            transform_.reset(OGRCreateCoordinateTransformation(&from, &target));
            // Described before the null test, since the message of a missing transformation names
            // the target.
            out_.analysed = describe(&target);
            if (!transform_) {
                return fail("nessuna trasformazione da " + quotedText(out_.source.name) + " a " + quotedText(out_.analysed.name));
            }
        }
        if (out_.analysed.geographic) {
            // `own` cannot be null here: without a transformation the analysed system is the
            // source, and a geographic source is a known one.
            const OGRSpatialReference* analysed = transform_ ? transform_->GetTargetCS() : own;
            // The tolerance lets through the rounding of the degree's value but not another unit:
            // a grad is about 0.0157080 radians, some 0.0017 away, and is refused.
            if (std::fabs(analysed->GetAngularUnits(nullptr) - kDegree) > 1e-12) {
                return fail("il sistema " + quotedText(out_.analysed.name) +
                            " non ha le coordinate in gradi: trasformarle con --to-crs EPSG:4326");
            }
            // Set for every geographic system, even under --planar or with three coordinates.
            // Latitudes are then still checked, and lines and polygons are still measured on the
            // ellipsoid, though distances between points are taken in the plane.
            earth_.emplace(out_.analysed.semiMajor, out_.analysed.flattening);
        }
        const Distances distances = options_.field.distances;
        if (distances == Distances::Geodesic) {
            // Options that do not go with geodesic distances are refused before the system is
            // looked at.
            if (std::optional<FieldFailure> usage = geographicUsage(options_.field)) {
                out_.reading.failure = std::move(usage);
                return false;
            }
            // A layer without a system passes: --geo is then what says that its coordinates are
            // longitude and latitude.
            if (out_.analysed.known && !out_.analysed.geographic) {
                return fail("con --geo le coordinate sono longitudine e latitudine, ma il sistema " + quotedText(out_.analysed.name) +
                                " è proiettato (in " + quotedText(out_.analysed.unit) + "): senza --geo le distanze sono nel piano",
                            true);
            }
        }
        // Three coordinates are planar, as for every field file; --planar asks for the plane.
        geodesic_ = options_.field.dimensions == 2 && distances != Distances::Planar &&
                    (out_.analysed.geographic || distances == Distances::Geodesic);
        if (geodesic_ && options_.field.forGrid) {
            return fail(
                "le coordinate sono longitudine e latitudine (distanze geodetiche WGS84), e la griglia di --step avrebbe "
                "passi in gradi, che non sono distanze: non si cerca; con --planar le coordinate si leggono nel piano, "
                "con la griglia",
                true);
        }
        if (geodesic_ && !earth_) earth_.emplace(6378137.0, 1 / 298.257223563);  // --geo on a layer without a system: WGS84
        return true;
    }

    // Goes through the features once, then closes the collector and marks the result. A failure
    // inside the loop returns at once, leaving the collector unfinished; the counts gathered so
    // far stay in the result.
    void read() {
        layer_.ResetReading();
        std::uint64_t ordinal = 0;
        for (;;) {
            // GetNextFeature gives null both at the end and on an error. Clearing before each call
            // makes a failure number found after a null belong to that very call, not to an
            // earlier feature.
            messages_.clear();
            OGRFeatureUniquePtr feature(layer_.GetNextFeature());
            if (!feature) {
                if (messages_.lastFailure() != 0) {
                    fail("lettura interrotta dopo " + std::to_string(ordinal) + " elementi: " + messages_.reason("leggere"));
                    return;
                }
                break;
            }
            ++ordinal;
            // A break is heard between blocks of features: a million take most of a second.
            if (ordinal % 4096 == 0 && options_.stop && options_.stop()) {
                fail("lettura interrotta");
                return;
            }
            const GIntBig fid = feature->GetFID();
            // Messages name features by GDAL's own id, so that they can be found in the source; a
            // feature without one gets its place in the reading, counted from 1.
            id_ = fid == OGRNullFID ? ordinal : static_cast<std::uint64_t>(fid);
            ++out_.reading.rows;
            // take() returns nothing: an empty problem_ afterwards means the feature was accepted
            // or deliberately left out. A text left from the feature before would condemn this
            // one.
            problem_.clear();
            usage_ = false;
            take(*feature);
            if (!problem_.empty()) {
                // A usage problem lies in the options and not in one feature's data, so it ends
                // the reading even when invalid features are to be skipped.
                if (usage_) {
                    out_.reading.failure =
                        FieldFailure{"strato " + quoted(out_.layer) + ", elemento " + std::to_string(id_) + ": " + problem_, true};
                    return;
                }
                if (!options_.field.skipInvalid) {
                    out_.reading.failure =
                        FieldFailure{"strato " + quoted(out_.layer) + ", elemento " + std::to_string(id_) + ": " + problem_};
                    return;
                }
                // The counter takes every skipped feature, while the list of ids stops at its
                // limit, so a layer full of invalid features does not make it grow.
                ++out_.reading.skipped;
                if (out_.reading.skippedLines.size() < kSkippedLinesNamed) out_.reading.skippedLines.push_back(id_);
            }
        }
        collector_.finish(out_.reading, true);
        if (geodesic_) {
            // Both the reading and its points are told, since each carries its own mark.
            out_.reading.geographic = true;
            out_.reading.points.setGeographic(true);
        } else if (out_.analysed.geographic) {
            out_.reading.looksGeographic = true;  // read in the plane: the hint to project them
        }
        // Failures in the loop have returned already, so this one comes from finish(). The text
        // separates points that were there but weighed nothing from points that were not there at
        // all.
        if (out_.reading.failure) {
            // Said in the layer's words: what was left out, and why.
            std::string message = out_.reading.zeroWeights > 0 || out_.zeroMeasures > 0 ? "tutti i pesi sono zero" : "nessun punto";
            if (out_.reading.skipped > 0) message += "; " + skippedNote();
            if (out_.nullGroups > 0) message += "; " + nullGroupNote();
            fail(std::move(message));
        }
    }

public:
    // With ids 4 and 9 skipped it gives `2 elementi saltati per valori non validi (elementi 4,
    // 9)`. The dots are added when more were skipped than the list names.
    std::string skippedNote() const {
        const FieldReading& r = out_.reading;
        std::string note = std::to_string(r.skipped) + (r.skipped == 1 ? " elemento saltato" : " elementi saltati") +
                           " per valori non validi (" + (r.skippedLines.size() == 1 ? "elemento " : "elementi ");
        for (std::size_t i = 0; i < r.skippedLines.size(); ++i) note += (i > 0 ? ", " : "") + std::to_string(r.skippedLines[i]);
        if (r.skipped > r.skippedLines.size()) note += ", ...";
        return note + ")";
    }

    // Public, like skippedNote, because addNotes uses it after a good reading, while read() uses
    // it to explain an empty one.
    std::string nullGroupNote() const {
        return std::to_string(out_.nullGroups) + (out_.nullGroups == 1 ? " elemento" : " elementi") + " con il gruppo " +
               quoted(options_.field.group) + " nullo " + (out_.nullGroups == 1 ? "lasciato" : "lasciati") + " fuori";
    }

private:
    // The first problem told about a feature is kept, with its usage mark; later ones are dropped.
    void problem(std::string text, bool usage = false) {
        if (problem_.empty()) {
            problem_ = std::move(text);
            usage_ = usage;
        }
    }

    /// The feature's weight from its field, 1 without one; false after a problem.
    bool weightOf(OGRFeature& feature, double& weight) {
        weight = 1;
        if (weight_.index < 0) return true;
        const std::string& name = options_.field.weight;
        if (!feature.IsFieldSetAndNotNull(weight_.index)) {
            problem("il peso " + quoted(name) + " è nullo");
            return false;
        }
        std::string text;
        if (weight_.type == OFTString) {
            text = feature.GetFieldAsString(weight_.index);
            if (parseCell(text, false, weight, nullptr) != CellProblem::None) {
                problem("il peso " + quoted(name) + " non è un numero: " + quoted(text));
                return false;
            }
            ++out_.reading.textWeights;
        } else if (weight_.type == OFTInteger64) {
            // Above 2^53 a double cannot hold every integer: 9007199254740993 becomes
            // 9007199254740992.
            weight = static_cast<double>(feature.GetFieldAsInteger64(weight_.index));
        } else {
            weight = feature.GetFieldAsDouble(weight_.index);
        }
        // Finiteness comes first because a NaN would not be caught by the comparison with 0.
        if (!std::isfinite(weight)) {
            problem("il peso " + quoted(name) + " è fuori dall'intervallo dei numeri");
        } else if (weight < 0) {
            problem("il peso " + quotedText(shortest(weight)) + " è negativo");
        } else if (options_.field.forGrid && weight != std::floor(weight)) {
            // The grid repeats a point as many times as it weighs, so 2 is taken and 1.5 is not.
            // Both grid checks are usage problems and stop the reading.
            problem("il peso " + quotedText(shortest(weight)) +
                        " non è intero; con --step ogni punto conta tante volte quanto il suo peso, "
                        "e i pesi devono essere numeri interi",
                    true);
        } else if (options_.field.forGrid && weight > static_cast<double>(kMostCopies)) {
            problem("il peso " + quotedText(shortest(weight)) + " supera " + std::to_string(kMostCopies) +
                        ", le volte che la griglia conta un punto",
                    true);
        }
        // True only if none of the checks spoke; this relies on read() having cleared problem_
        // before the feature.
        return problem_.empty();
    }

    /// The feature's group; false when it has none (its field is null: left out, counted).
    bool groupOf(OGRFeature& feature, std::string& name, GroupKind& kind) {
        // Without a group field all points share the group with the empty name.
        if (group_.index < 0) return true;
        // A null group is not a problem: the feature is left out even when invalid features are
        // not skipped, and it shows in the notes rather than among the skipped.
        if (!feature.IsFieldSetAndNotNull(group_.index)) {
            ++out_.nullGroups;
            return false;
        }
        switch (group_.type) {
            case OFTInteger:
            case OFTInteger64:
                name = std::to_string(feature.GetFieldAsInteger64(group_.index));
                kind = GroupKind::Number;
                break;
            case OFTReal:
                // A real 3.0 is named 3, like an integer 3.
                name = shortest(feature.GetFieldAsDouble(group_.index));
                kind = GroupKind::Number;
                break;
            // Other types, such as dates, are grouped by the text GDAL gives for them.
            default:
                name = feature.GetFieldAsString(group_.index);
                kind = GroupKind::Text;
                break;
        }
        return true;
    }

    // Takes one feature to the collector. The order matters: the group is first, so a feature left
    // out for its null group is not also blamed for its geometry or weight, and the transformation
    // precedes every check of coordinates, so that the checks see the values the analysis will
    // get.
    void take(OGRFeature& feature) {
        std::string groupName;
        GroupKind kind = GroupKind::Text;
        if (!groupOf(feature, groupName, kind)) return;
        OGRGeometry* geometry = feature.GetGeometryRef();
        if (geometry == nullptr) return problem("la geometria è nulla");
        double weight = 1;
        if (!weightOf(feature, weight)) return;
        // Changes the feature's geometry in place; the feature lives for one turn of the loop and
        // is not written back.
        if (transform_ && geometry->transform(transform_.get()) != OGRERR_NONE) {
            return problem("la trasformazione in " + quotedText(out_.analysed.name) + " non riesce");
        }
        OGRwkbGeometryType type = wkbFlatten(geometry->getGeometryType());
        const bool spatial = options_.field.dimensions == 3;
        // An empty geometry is let through, as it has no point that could lack a Z.
        if (spatial && !geometry->IsEmpty() && !geometry->Is3D()) {
            return problem("la geometria non ha la coordinata Z (con --tri ogni punto ne ha una)");
        }
        // Each point of a multipoint carries the feature's whole weight: three points with weight
        // 2 add 6 in all.
        if (type == wkbPoint || type == wkbMultiPoint) {
            points_.clear();
            if (type == wkbPoint) {
                if (!geometry->IsEmpty()) points_.push_back(vertexOf(*geometry->toPoint()));
            } else {
                for (const OGRPoint* point : *geometry->toMultiPoint()) {
                    if (!point->IsEmpty()) points_.push_back(vertexOf(*point));
                }
            }
            if (points_.empty()) return;  // an empty geometry holds no point
            // Checked as read, then brought into the range of longitudes. One bad point refuses
            // the whole multipoint, as nothing has been added yet.
            for (Vertex& v : points_) {
                if (!checked(v)) return;
                v = analysed(v);
            }
            addPoints(groupName, kind, weight);
            return;
        }
        const char* typeName = OGRGeometryTypeToName(geometry->getGeometryType());
        // Not a usage problem, so lines and polygons are skipped where invalid features may be.
        if (options_.pointsOnly) {
            return problem("la geometria è di tipo " + quoted(typeName) + " (con --geometry points sono ammessi solo punti e multipunti)");
        }
        if (options_.field.forGrid) {
            return problem(
                "una linea o un poligono pesa la sua lunghezza o la sua area, che non è un numero intero: "
                "la griglia (--step) vuole pesi interi",
                true);
        }
        // Owns the version made of straight segments, to which `geometry` points from then on, so
        // it must live to the end of the method. The type is read again because a curve polygon
        // has become a polygon, which the switch below knows.
        std::unique_ptr<OGRGeometry> linear;
        if (OGR_GT_IsNonLinear(type)) {
            linear.reset(geometry->getLinearGeometry());
            if (!linear) return problem("la geometria " + quoted(typeName) + " non si riduce a segmenti");
            geometry = linear.get();
            type = wkbFlatten(geometry->getGeometryType());
        }
        // All parts of a feature go into one sum, so a multipolygon gives a single centre. On an
        // ellipsoid the measure is in metres or square metres, otherwise in the units of the
        // coordinates.
        CentreSum sum(earth_ ? &*earth_ : nullptr, spatial);
        switch (type) {
            case wkbLineString:
                if (!addLine(sum, *geometry->toLineString())) return;
                break;
            case wkbMultiLineString:
                for (const OGRLineString* line : *geometry->toMultiLineString()) {
                    if (!addLine(sum, *line)) return;
                }
                break;
            case wkbPolygon:
            case wkbTriangle:
                if (!addPolygon(sum, *geometry->toPolygon())) return;
                break;
            case wkbMultiPolygon:
                for (const OGRPolygon* polygon : *geometry->toMultiPolygon()) {
                    if (!addPolygon(sum, *polygon)) return;
                }
                break;
            // A TIN is a kind of polyhedral surface in GDAL, as a triangle is a kind of polygon,
            // so each shares the other's conversion.
            case wkbPolyhedralSurface:
            case wkbTIN:
                for (const OGRPolygon* polygon : *geometry->toPolyhedralSurface()) {
                    if (!addPolygon(sum, *polygon)) return;
                }
                break;
            default:
                return problem("la geometria è di tipo " + quoted(typeName) +
                               " (sono ammessi punti, linee e poligoni, anche multipli, non le raccolte di tipi diversi)");
        }
        // Comes after the switch, so an empty geometry of a type not admitted is still refused,
        // while an empty line or polygon is left out without being counted.
        if (geometry->IsEmpty()) return;
        ++out_.measured;
        // Written as a negation so that a NaN measure is caught too. A line whose vertices all
        // coincide ends here: it has no weight to give, and is counted rather than reported as a
        // problem.
        if (!(sum.measure() > 0)) {
            ++out_.zeroMeasures;
            return;
        }
        const double measured = sum.measure() * weight;
        if (!std::isfinite(measured)) return problem("il peso per la lunghezza o l'area va oltre i numeri rappresentabili");
        // The centre replaces all the vertices, and its longitude is brought into range like that
        // of a point.
        points_.assign(1, analysed(sum.centre()));
        addPoints(groupName, kind, measured);
    }

    // A point without a Z gives 0 for it, so the finiteness check of all three values holds for
    // flat layers too.
    static Vertex vertexOf(const OGRPoint& point) { return {point.getX(), point.getY(), point.getZ()}; }

    /// Coordinates the analysis can take: finite, and on the Earth a latitude within +-90.
    bool checked(const Vertex& v) {
        if (!std::isfinite(v.x) || !std::isfinite(v.y) || !std::isfinite(v.z)) {
            problem("una coordinata non è un numero finito");
            return false;
        }
        // Only the latitude is limited: a longitude of any finite size is accepted, since
        // analysed() can bring it back. The 1 is the place of the latitude among the coordinates.
        if (earth_ && std::fabs(v.y) > kLatitudeLimit) {
            problem(outOfGeographicRange(1, v.y));
            return false;
        }
        return true;
    }

    /// A point as the analysis takes it: on the Earth its longitude within [-180, 180] (a
    /// layer of longitudes from 0 to 360 is the same Earth), else as it is.
    Vertex analysed(Vertex v) const {
        // The remainder is taken to the nearest multiple of 360: 190 becomes -170 and 359 becomes
        // -1, while 180 itself is not touched. Under --planar nothing changes, as there the
        // longitude is a plain x.
        if (geodesic_ && std::fabs(v.x) > kLongitudeLimit) v.x = std::remainder(v.x, 360.0);
        return v;
    }

    // The result is the shared buffer vertices_, overwritten by the next call: a caller that needs
    // several curves together must copy each one.
    const std::vector<Vertex>& verticesOf(const OGRSimpleCurve& curve) {
        vertices_.resize(static_cast<std::size_t>(curve.getNumPoints()));
        if (!vertices_.empty()) {
            // The coordinates are written straight into the records, with the size of a Vertex as
            // the step from one to the next. The address of the first needs a buffer that is not
            // empty. A curve without a Z gets zeros.
            curve.getPoints(&vertices_[0].x, sizeof(Vertex), &vertices_[0].y, sizeof(Vertex), &vertices_[0].z, sizeof(Vertex));
        }
        return vertices_;
    }

    bool addLine(CentreSum& sum, const OGRSimpleCurve& line) {
        for (const Vertex& v : verticesOf(line)) {
            if (!checked(v)) return false;
        }
        // vertices_ still holds the line that the loop above loaded and checked.
        sum.addLine(vertices_);
        return true;
    }

    bool addPolygon(CentreSum& sum, const OGRPolygon& polygon) {
        const OGRLinearRing* outer = polygon.getExteriorRing();
        // A polygon without an outer ring is empty: it adds nothing, and the other parts of its
        // feature still count.
        if (outer == nullptr) return true;
        rings_.clear();
        // Copies, because reading the next ring overwrites the shared buffer. The outer ring must
        // come first: below, index 0 is the boundary and the rest are holes.
        rings_.push_back(verticesOf(*outer));
        for (int i = 0; i < polygon.getNumInteriorRings(); ++i) rings_.push_back(verticesOf(*polygon.getInteriorRing(i)));
        for (const auto& ring : rings_) {
            for (const Vertex& v : ring) {
                if (!checked(v)) return false;
            }
        }
        // The spans look into rings_, which must stay as it is until the sum has taken the
        // polygon.
        std::vector<std::span<const Vertex>> holes(rings_.begin() + 1, rings_.end());
        sum.addPolygon(rings_[0], holes);
        return true;
    }

    void addPoints(const std::string& groupName, GroupKind kind, double weight) {
        const bool spatial = options_.field.dimensions == 3;
        // Three places for each point whatever the dimensions; the third stays 0 in the plane.
        // Point i starts at i * 3, so the second point has places 3 to 5.
        singles_.assign(points_.size() * 3, 0);
        // Every coordinate is converted before the collector is touched. Otherwise a multipoint
        // whose last point is out of single precision would leave its first ones in the result,
        // though the feature is reported as invalid.
        if (options_.field.forGrid) {
            for (std::size_t i = 0; i < points_.size(); ++i) {
                const double coordinates[3] = {points_[i].x, points_[i].y, points_[i].z};
                for (int axis = 0; axis < (spatial ? 3 : 2); ++axis) {
                    const std::string text = shortest(coordinates[axis]);
                    if (!singleOfText(text, singles_[i * 3 + static_cast<std::size_t>(axis)])) {
                        return problem("la coordinata " + quotedText(text) +
                                       " è fuori dall'intervallo della precisione singola (la griglia)");
                    }
                }
            }
        }
        const std::size_t group = collector_.groupOf(groupName, kind);
        // Points without weight are counted one by one and not added; this is what lets read() say
        // that all the weights are zero instead of that there are no points.
        if (weighted_ && weight == 0) {
            for (std::size_t i = 0; i < points_.size(); ++i) collector_.countZeroWeight();
            return;
        }
        for (std::size_t i = 0; i < points_.size(); ++i) {
            const double coordinates[3] = {points_[i].x, points_[i].y, points_[i].z};
            collector_.add(group, coordinates, options_.field.forGrid ? &singles_[i * 3] : nullptr, weight);
        }
    }

    const GisOptions& options_;
    GisReading& out_;
    OGRLayer& layer_;
    bool weighted_;
    FieldOptions collectorOptions_;
    // Built from collectorOptions_, not from the caller's options, whose weight name may be empty
    // for a layer of lines.
    PointCollector collector_;
    // Hears what GDAL says while this reading lives; read() looks here to tell an error from the
    // layer's end.
    GdalMessages messages_;
    FieldUse weight_, group_;
    // Null unless --to-crs was given, which is how take() and prepareSystem know whether to
    // transform.
    std::unique_ptr<OGRCoordinateTransformation> transform_;
    // The ellipsoid for measuring shapes and the sign that latitudes must be checked. It can be
    // set while geodesic_ is false, but not the other way round once prepareSystem has succeeded.
    std::optional<Earth> earth_;
    bool geodesic_ = false;  // the analysis on the Earth
    std::uint64_t id_ = 0;
    std::string problem_;
    bool usage_ = false;
    // Buffers kept from one feature to the next so that their memory is used again; their contents
    // mean something only within the current one.
    std::vector<Vertex> points_, vertices_;
    std::vector<std::vector<Vertex>> rings_;
    std::vector<SingleReal> singles_;
};

/// Why the source cannot be opened, in the program's words.
std::string openFailure(const std::string& path, const GdalMessages& messages) {
    VSIStatBufL status;
    // Existence is asked first, since a missing file would otherwise be reported as an unknown
    // format. Of GDAL's own reasons only the lack of memory is passed on; any other failure gets
    // the general sentence.
    if (VSIStatExL(path.c_str(), &status, VSI_STAT_EXISTS_FLAG) != 0) return "il file non esiste";
    if (messages.lastFailure() == CPLE_OutOfMemory) return messages.reason("aprire");
    return "GDAL non lo legge come dati vettoriali (nessuno dei suoi formati lo riconosce)";
}

// Says what was decided without being asked (layer, system, kind of distance) and what was left
// out. It needs a finished reading, because it chooses by out.reading.geographic, which read()
// sets.
void addNotes(GisReading& out, const GisOptions& options, const LayerReading& layer) {
    if (out.layers.size() > 1) {
        out.notes.push_back("il file ha " + std::to_string(out.layers.size()) + " strati (" + listed(out.layers) + "): letto " +
                            quoted(out.layer) + (options.layer.empty() ? "; un altro si sceglie con --layer NOME" : ""));
    }
    const CoordinateSystem& system = out.analysed;
    // The four cases cross two questions, whether the system is known and whether distances are
    // geodesic, and the last is left for projected systems. The order matters: a later branch
    // counts on the earlier ones having failed.
    if (!system.known && out.reading.geographic) {
        out.notes.push_back("lo strato non ha un sistema di coordinate: con --geo longitudine e latitudine su WGS84, distanze geodetiche");
    } else if (!system.known) {
        out.notes.push_back("lo strato non ha un sistema di coordinate: distanze nel piano, nelle unità delle coordinate");
    } else if (system.geographic && !out.reading.geographic) {
        out.notes.push_back("sistema di coordinate " + quotedText(system.name) + ": longitudine e latitudine, lette nel piano " +
                            (options.field.dimensions == 3 ? "(tre coordinate)" : "(--planar)"));
    } else if (system.geographic) {
        std::string note = "sistema di coordinate " + quotedText(system.name) + ": longitudine e latitudine, distanze geodetiche";
        // GeographicLib's WGS84, the analysis's ellipsoid, against the system's own.
        if (std::fabs(system.semiMajor - 6378137.0) > 1e-3 || std::fabs(system.flattening - 1 / 298.257223563) > 1e-12) {
            note += " (sull'ellissoide WGS84; quello del sistema è un altro: per la massima esattezza trasformare con --to-crs EPSG:4326)";
        }
        out.notes.push_back(note);
    } else {
        out.notes.push_back("sistema di coordinate " + quotedText(system.name) + ": distanze nel piano, in " + quotedText(system.unit));
    }
    if (!options.toCrs.empty())
        out.notes.push_back("punti trasformati da " + quotedText(out.source.name) + " a " + quotedText(system.name));
    if (out.measured > 0) {
        out.notes.push_back(std::to_string(out.measured) + (out.measured == 1 ? " linea o poligono contato" : " linee e poligoni contati") +
                            " nel loro centro, con il peso moltiplicato per la lunghezza o l'area" +
                            (system.geographic ? " (in metri o metri quadrati)" : ""));
    }
    if (out.zeroMeasures > 0) {
        out.notes.push_back(std::to_string(out.zeroMeasures) + (out.zeroMeasures == 1 ? " linea o poligono" : " linee o poligoni") +
                            " di lunghezza o area zero lasciati fuori");
    }
    if (out.nullGroups > 0) out.notes.push_back(layer.nullGroupNote());
    if (out.reading.skipped > 0) out.notes.push_back(layer.skippedNote());
    // The field readers' own notes (zero weights, weights written as texts), but for the
    // skipped features, which this layer names by their ids.
    FieldReading& reading = out.reading;
    // Set to 0 only while fieldNotes runs, which would otherwise speak of the skipped rows a
    // second time, then put back because the caller reads the count.
    const std::uint64_t skipped = std::exchange(reading.skipped, 0);
    for (std::string& note : fieldNotes(reading, true)) out.notes.push_back(std::move(note));
    reading.skipped = skipped;
}

}  // namespace

// A code GDAL does not understand gives a CoordinateSystem as constructed, not one marked known;
// GDAL's message about it is kept off the standard error.
CoordinateSystem coordinateSystemOf(const std::string& code) {
    GdalMessages messages;
    OGRSpatialReference system;
    const char* const limits[] = {"ALLOW_NETWORK_ACCESS=NO", "ALLOW_FILE_ACCESS=NO", nullptr};
    if (system.SetFromUserInput(code.c_str(), limits) != OGRERR_NONE) return {};
    system.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    return describe(&system);
}

// An empty list means either that the source did not open or that it has no layers; the two are
// not told apart. The names are copies, as the layers go with the source.
std::vector<std::string> gisLayerNames(const std::string& path) {
    GdalMessages messages;
    std::vector<std::string> names;
    GDALDatasetUniquePtr source(GDALDataset::Open(path.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY));
    if (!source) return names;
    for (OGRLayer* layer : source->GetLayers()) names.emplace_back(layer->GetName());
    return names;
}

GisReading readGisLayer(const std::string& path, const GisOptions& options) {
    GisReading out;
    // Declared before the source so that it is destroyed after it: what GDAL says while closing
    // the file is still heard here.
    GdalMessages messages;
    GDALDatasetUniquePtr source(GDALDataset::Open(path.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY));
    if (!source) {
        out.reading.failure = FieldFailure{openFailure(path, messages)};
        return out;
    }
    OGRLayer* chosen = nullptr;
    // Gathered before the choice, because both the failure for an unknown layer and the note on
    // several layers list them.
    for (OGRLayer* layer : source->GetLayers()) out.layers.emplace_back(layer->GetName());
    if (out.layers.empty()) {
        out.reading.failure = FieldFailure{"il file non ha strati di dati vettoriali"};
        return out;
    }
    if (!options.layer.empty()) {
        chosen = source->GetLayerByName(options.layer.c_str());
        if (chosen == nullptr) {
            out.reading.failure =
                FieldFailure{"non c'è lo strato " + quoted(options.layer) + "; gli strati sono " + listed(out.layers), true};
            return out;
        }
    } else {
        // The first that holds a feature: a GPX file begins with its waypoints, often none.
        for (OGRLayer* layer : source->GetLayers()) {
            // TRUE asks for the count even if the layer must be read through for it; read() starts
            // again from the first feature with ResetReading.
            if (layer->GetFeatureCount(TRUE) > 0) {
                chosen = layer;
                break;
            }
        }
        // When every layer is empty the first is read all the same, so that the failure names a
        // layer and says that it has no points.
        if (chosen == nullptr) chosen = source->GetLayer(0);
    }
    // Set before the reading begins, because its messages name the layer from here.
    out.layer = chosen->GetName();
    // Declared after the source, so it is destroyed before the layer it refers to.
    LayerReading reading(options, out, *chosen);
    reading.run();
    if (!out.reading.failure) addNotes(out, options, reading);
    return out;
}

}  // namespace centroide
