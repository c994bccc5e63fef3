#pragma once
// A reading's groups analysed into a field file's entries, one entry a group, in the order the
// groups first appear. Every kind of input whose reading gives GroupedPoints (a field file, a
// GIS layer) calls the one function
//     GroupsAnalysed analyseGroups(GroupedPoints& points, FieldEntries& entries, const GroupRun& run);
// after the reading, with the entries made for the input (analyseFieldFile in field_report.cpp
// for a field file, analyseGisLayer in gis_report.cpp for a GIS layer).
//
// Many small groups go one a thread: a group of at most kPassPiece points makes a pass of one
// piece, which no pool shares, so its analysis is one thread's work whatever the threads; such
// groups are analysed at once on the threads the run may use, each by the same engine call on
// one thread, and filed in order, so that every entry has the bits of a sequential run. A
// group of more points (its passes already share every thread), and every group when a grid is
// searched (the search's progress line and its threads are the calling thread's), is analysed
// alone on the calling thread, as the engine's options say.

#include <cstddef>
#include <functional>
#include <vector>

#include "compute/engine.h"
#include "compute/point_set.h"
#include "fielddata/field_reading.h"
#include "report/field_entries.h"

namespace centroide {

/// How the groups are analysed.
struct GroupRun {
    /// The engine's options for a group analysed alone: the step, the progress line (which also
    /// hears a break within a group), the threads (0: as many as the starter says the process
    /// may use) and their starter (none: std::thread).
    EngineOptions engine;
    /// 128 + the signal of a break that came, or 0; heard between groups, and ended with
    /// ProgramEnd once the threads are joined. Empty: no breaks.
    std::function<int()> breakStatus;
    /// The groups' points are kept, in order, after their analysis (for the picture).
    bool keepPoints = false;
    /// Called on the calling thread with each group's result, in order, as its entry is added
    /// (the layer of the centres); a lack of memory there makes the entry a failure.
    std::function<void(const GroupResult&)> filed;
    /// The most groups in flight past the last filed; 0: the unit's own, some hundreds a
    /// thread. Tests make it a few, so that a few dozen groups fill it many times over.
    std::size_t windowGroups = 0;
};

struct GroupsAnalysed {
    /// A group failed (all its weights zero, or the engine's error).
    bool failed = false;
    /// The groups' points, when kept.
    std::vector<PointGroup> kept;
};

/// Analyses every group of `points` (taking their points, see GroupedPoints::take) and adds
/// its entry to `entries`: the result, or the failure with its error number, location code and
/// message as the engine gives them ("tutti i pesi del gruppo sono zero" for a group of zero
/// weights only). A break, or an exception other than the engine's error and a lack of memory,
/// passes on from the group where it came, the threads joined first.
GroupsAnalysed analyseGroups(GroupedPoints& points, FieldEntries& entries, const GroupRun& run);

/// A group analysed alone rather than one a thread among others (see above).
bool analysedAlone(std::size_t pointCount, bool geographic, const EngineOptions& engine);

}  // namespace centroide
