#pragma once
// The frame of every screen: the header of rows 1 to 5 and the status box of rows 23 to 25.

#include <string_view>

#include "run/run_context.h"

namespace centroide {

/// The column at which a text of this length is centred: 1 + floor((80 - n) / 2).
int centredColumn(std::string_view text);

/// The text on the row, centred.
void writeCentred(Console& console, int row, std::string_view text);

/// Clears the screen, writes the header and the status box.
void drawHeader(Console& console, const AnalysisState& state);
/// The three box rows and the five values of the analysis.
void drawStatusBox(Console& console, const AnalysisState& state);

namespace frame {
inline constexpr std::string_view kTitle = " Centroide di un insiemi di punti bidimensionale o tridimensionale v. 0.9 ";
inline constexpr std::string_view kSubtitle = "una utility per trovare il centroide oppure il punto a distanza minima";
inline constexpr std::string_view kCredit = "calcolo esatto in singola precisione, per terminali di 80 x 25";
inline constexpr std::string_view kWarning = "per ora non c'e' quasi nessun controllo dei parametri inseriti, attenzione";
}  // namespace frame

}  // namespace centroide
