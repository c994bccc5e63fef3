/*
 * Asks for the parameters of one analysis on the text console and stores the answers in run.state.
 * Each question first sets run.locationCode, which the error report names if something fails, then
 * redraws the screen and returns a StageOutcome. runParameterDialog puts the questions in a fixed
 * order and passes on the first outcome other than Proceed. The caller ends the program on Quit
 * and begins again with a cleared state on Restart.
 */
#include "analysis/dialog.h"

#include <bit>

#include "base/location_codes.h"
#include "screen/frame.h"

namespace centroide {

namespace {

constexpr std::string_view kKindPrompt = "Scrivere BI oppure TRI , use X to Exit";
constexpr std::string_view kConfirmPrompt = "Controllate qui sotto i parametri inseriti, tutto OK, Y/N";
constexpr std::string_view kIncrementQuestion = "Cifre decimali nel risultato, valori ammessi 0.1 0.01 0.001 (use 0 to exit)";
constexpr std::string_view kIncrementError = "errore nell'incremento";

constexpr std::string_view kFileNameScreen[] = {
    "Il file in ingresso deve essere del tipo .CSV",
    "cioe' con i dati di riga separati da una virgola.",
    " ",
    "Per esempio    num , -X- , -Y-",
    "Per esempio     11 , 450.5 , 0.78",
    " ",
    "Nella prima riga ci sono le etichette delle colonne.",
    "Nella prima colonna c'e' un numero progressivo per il punto.",
    " ",
    "File name, con estensione, ma di tipo CSV (esempio foot.csv) use X to Exit",
};

// Compares the whole answer, so "X.csv" is still a file name, but a file called just "x" cannot be
// chosen.
bool isExit(const Text& answer) { return answer == "x" || answer == "X"; }

}  // namespace

bool isAcceptedIncrement(SingleReal increment) {
    // Compared bit by bit as singles, since a single 0.1 is not equal to the double 0.1. Typing
    // 0.1 or 0.10 gives 0x3DCCCCCD and passes; 0.2 gives 0x3E4CCCCD and is refused.
    const auto bits = std::bit_cast<std::uint32_t>(increment);
    return bits == 0x3DCCCCCDu || bits == 0x3C23D70Au || bits == 0x3A83126Fu;
}

StageOutcome askKind(RunContext& run) {
    Console& console = run.console;
    run.locationCode = location::kKindQuestion;
    drawHeader(console, run.state);
    console.moveCursor(8, 1);
    console.writeText("L'insieme di punti e' BIdimensionale,   num. , X , Y");
    console.endLine();
    console.endLine();
    console.writeText("oppure");
    console.endLine();
    console.endLine();
    console.writeText("L'insieme di punti e' TRIidimensionale, num. , X , Y , Z");
    console.endLine();
    writeCentred(console, 15, kKindPrompt);
    const Text answer = console.inputText();

    if (isExit(answer)) return StageOutcome::Quit;
    if (answer == "BI" || answer == "Bi" || answer == "bi") {
        run.state.kind = PointSetKind::Bidimensional;
        return StageOutcome::Proceed;
    }
    if (answer == "TRI" || answer == "Tri" || answer == "tri") {
        run.state.kind = PointSetKind::Tridimensional;
        return StageOutcome::Proceed;
    }
    // Any other answer, an empty one or "bI" included, restarts the dialog instead of repeating
    // this question.
    return StageOutcome::Restart;
}

StageOutcome askFileName(RunContext& run) {
    Console& console = run.console;
    for (;;) {
        run.locationCode = location::kFileNameQuestion;
        drawHeader(console, run.state);
        console.moveCursor(8, 1);
        for (const std::string_view line : kFileNameScreen) {
            console.writeText(line);
            console.endLine();
        }
        // Only an empty answer is asked again. Neither the extension nor the existence of the file
        // is looked at here.
        run.state.fileName = console.inputText();
        if (isExit(run.state.fileName)) return StageOutcome::Quit;
        if (!run.state.fileName.empty()) return StageOutcome::Proceed;
    }
}

StageOutcome askIncrement(RunContext& run) {
    Console& console = run.console;
    bool rejected = false;
    for (;;) {
        run.locationCode = location::kIncrementQuestion;
        drawHeader(console, run.state);
        console.moveCursor(10, 1);
        console.writeText(kIncrementQuestion);
        console.endLine();
        if (rejected) {
            // The redraw would wipe the message at once; it stays under the answer line until
            // the next answer is given.
            console.moveCursor(12, 1);
            console.writeText(kIncrementError);
            // Back to the answer line, row 11, just under the question on row 10, so that typing
            // does not start after the message.
            console.moveCursor(11, 1);
        }
        const Extended typed = console.inputNumber();
        // Set before the conversion, so that an error raised while storing the number is reported
        // under this code and not under the question's.
        run.locationCode = location::kIncrementStore;
        run.state.increment = storeSingle(typed);
        // Zero is the exit here, as the answer is a number and X cannot be typed for it. The test
        // must come before isAcceptedIncrement, which would refuse zero and ask again.
        if (run.state.increment == 0) return StageOutcome::Quit;
        if (isAcceptedIncrement(run.state.increment)) return StageOutcome::Proceed;
        run.locationCode = location::kIncrementRejected;
        console.writeText(kIncrementError);
        console.endLine();
        rejected = true;
    }
}

StageOutcome confirmParameters(RunContext& run) {
    Console& console = run.console;
    run.locationCode = location::kConfirmation;
    drawHeader(console, run.state);
    writeCentred(console, 10, kConfirmPrompt);
    // A "no" discards all the answers, not only the last: the caller starts over from the kind of
    // set.
    return waitForYesNo(console) ? StageOutcome::Proceed : StageOutcome::Restart;
}

StageOutcome runParameterDialog(RunContext& run) {
    // The order matters to the user only through the header, which each step redraws from the
    // run.state filled so far.
    for (auto* step : {askKind, askFileName, askIncrement}) {
        const StageOutcome outcome = step(run);
        if (outcome != StageOutcome::Proceed) return outcome;
    }
    return confirmParameters(run);
}

}  // namespace centroide
