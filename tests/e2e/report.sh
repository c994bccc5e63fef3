#!/usr/bin/env bash
# The report mode as scripts use it: options, formats, the standard input, failures, exit
# statuses; and the progress line, which shows only where stderr is a terminal.
source "$(dirname "$0")/lib.sh"
e2e_dir=$(cd "$(dirname "$0")" && pwd)
cp "$examples"/*.csv "$work"/
cd "$work"

status_of() { local status=0; "$@" >out 2>err || status=$?; echo "$status"; }

options_and_help() {
  [ "$(status_of "$binary" --help)" = 0 ]
  awk 'length($0) > 80 { print "too wide: " $0; bad = 1 } END { exit bad }' out
  for option in --report --tri --step --format -- --help --version; do
    grep -qE "^  $option( |$)" out || { echo "--help does not list $option"; return 1; }
  done
  [ "$(status_of "$binary" --version)" = 0 ] && grep -qE '^centroide [0-9]+\.[0-9]+\.[0-9]+$' out
  [ "$(status_of "$binary" --bogus)" = 2 ] && grep -q -- "--bogus" err && grep -q -- "--help" err
  [ "$(status_of "$binary" --report --step 0.2 tre_punti.csv)" = 2 ]
  grep -q "0.2" err && grep -q "0.1, 0.01, 0.001" err
  [ "$(status_of "$binary" --report --format xml tre_punti.csv)" = 2 ]
  [ "$(status_of "$binary" --tri tre_punti.csv)" = 2 ]
  [ "$(status_of "$binary" --report)" = 2 ]
  # Every usage error in Italian, naming what it refuses; the step a number and nothing else.
  local refused=(
    "--bogus|--bogus" "--report --step|--step" "--report --step 0.1 --step 0.01 tre_punti.csv|--step"
    "--report --tri=abc tre_punti.csv|--tri" "--report --step 0.1abc tre_punti.csv|0.1abc"
    "--report --step 1d-1 tre_punti.csv|1d-1" "--report --format|--format" "--report --format xml tre_punti.csv|xml")
  local entry args named
  for entry in "${refused[@]}"; do
    args=${entry%|*}; named=${entry#*|}
    # shellcheck disable=SC2086
    [ "$(status_of "$binary" $args)" = 2 ] || { echo "$args: not refused"; return 1; }
    head -1 err | grep -qF -- "$named" || { echo "$args: $(head -1 err)"; return 1; }
    if grep -qiE "required|expected|convert|missing|argument" err; then echo "$args: $(cat err)"; return 1; fi
  done
  for step in "" "0.1 " " 0.1"; do
    [ "$(status_of "$binary" --report --step "$step" tre_punti.csv)" = 2 ] && grep -qF "\"$step\"" err || { echo "step '$step'"; cat err; return 1; }
  done
  [ "$(status_of "$binary" --report --step 1E-1 --format csv tre_punti.csv)" = 0 ] && grep -q ",BI,0.1," out
  # A mistyped option is named with the one it most likely meant; an option of the report alone
  # says that it needs --report.
  local typo
  for typo in "--weigth|--weight" "-weight|--weight" "--Format=csv|--format" "--repot|--report" "--skip-invlaid|--skip-invalid"; do
    [ "$(status_of "$binary" --report "${typo%|*}" tre_punti.csv)" = 2 ] || { echo "${typo%|*}: not refused"; return 1; }
    head -1 err | grep -qxF -- "centroide: opzione sconosciuta: ${typo%|*}; forse si intendeva ${typo#*|}?" || { echo "$typo: $(head -1 err)"; return 1; }
  done
  [ "$(status_of "$binary" --input csv)" = 2 ] && head -1 err | grep -qxF -- "centroide: --input csv va con --report: centroide --report --input csv FILE..."
  [ "$(status_of "$binary" --weight w)" = 2 ] && head -1 err | grep -qF -- "--weight w va con --report" || { cat err; return 1; }
  # A field file's option, without --input, makes the files field files, each what its name says.
  cp "$examples"/field/negozi.geojson "$examples"/field/clienti.csv .
  [ "$(status_of "$binary" --report --weight visite negozi.geojson)" = 0 ] && grep -q "peso totale 725" out || { cat out err; return 1; }
  [ "$(status_of "$binary" --report --x lon --y lat --weight clienti clienti.csv)" = 0 ] && grep -q "peso totale 365" out || { cat out err; return 1; }
  [ "$(status_of "$binary" --report --weight visite negozi.geojson clienti.csv)" = 2 ] &&
    head -1 err | grep -qxF -- "centroide: --weight: i file sono in parte GeoJSON e in parte no; indicare --input csv o --input geojson" || { cat err; return 1; }
  [ "$(status_of "$binary" --report --input points --weight w tre_punti.csv)" = 2 ] && head -1 err | grep -qF -- "--weight va con --input csv" || { cat err; return 1; }
  local full=0
  "$binary" --help >/dev/full 2>/dev/null || full=$?
  [ "$full" -ne 0 ] || { echo "help to a full device ended with 0"; return 1; }
}

text_csv_json() {
  [ "$(status_of "$binary" --report tre_punti.csv)" = 0 ]
  grep -qx "p. equidistante      3.299999       1.9" out && grep -qx "min dist = 7.745208" out
  [ ! -s err ]
  # .01, 0.010 and 1E-2 are the same step.
  "$binary" --report --step .01 --format csv tre_punti.csv > a.csv
  "$binary" --report --step 0.010 --format csv tre_punti.csv > b.csv
  "$binary" --report --step 1E-2 --format csv -- tre_punti.csv > c.csv
  cmp a.csv b.csv && cmp a.csv c.csv
  [ "$(wc -l < a.csv)" = 2 ] && head -1 a.csv | grep -q "^file,kind,step"
  [ "$(status_of "$binary" --report --tri --format json spazio.csv)" = 0 ]
  grep -q '"kind": "TRI"' out && grep -q '"minDist": 7.3276587' out
}

# The CSV for a spreadsheet in Italian: read back with Python's csv in that dialect (semicolons,
# quotes doubled), every cell is the comma form's, numbers with the decimal comma.
csv_for_spreadsheets() {
  printf 'x,y,g\n1.5,2,"Nord; centro"\n3,4.25,"a,b ""c"""\n0,0.125,Nord; centro\n' > gruppi.csv
  local input
  for input in "tre_punti.csv" "--input csv --group g --step 0.1 gruppi.csv"; do
    # shellcheck disable=SC2086
    "$binary" --report --format csv $input > comma.csv || return 1
    # shellcheck disable=SC2086
    "$binary" --report --format csv --csv-semicolon $input > semicolon.csv || return 1
    python3 -c '
import csv
comma = list(csv.reader(open("comma.csv", newline="")))
semicolon = list(csv.reader(open("semicolon.csv", newline=""), delimiter=";"))
assert len(comma) == len(semicolon) >= 2, (comma, semicolon)
assert comma[0] == semicolon[0]
commas = 0
for a, b in zip(comma[1:], semicolon[1:]):
    assert len(a) == len(b) == len(comma[0]), (a, b)
    for name, x, y in zip(comma[0], a, b):
        try:
            float(x)
            number = name not in ("file", "group", "message")
        except ValueError:
            number = False
        assert y == (x.replace(".", ",") if number else x), (name, x, y)
        commas += number and "," in y
assert commas > 0
' || { cat comma.csv semicolon.csv; return 1; }
  done
  [ "$(status_of "$binary" --report --csv-semicolon tre_punti.csv)" = 2 ] && grep -q -- "--csv-semicolon va con --format csv" err
}

# The values an option refuses are named escaped as every text from outside is: no terminal
# sequence reaches stderr.
refused_values_escaped() {
  local esc bad value
  esc=$(printf '\033')
  bad=$(printf '\377')
  cp tre_punti.csv "t${esc}.csv"
  for value in "--step=a${esc}[2Jb" "--format=${esc}]0;T$(printf '\007')" "--tri=${esc}x" "--input=csv --delimiter=${esc}" \
    "--svg=t${esc}.csv" "--step=0.1${bad}"; do
    # shellcheck disable=SC2086
    [ "$(status_of "$binary" --report $value "t${esc}.csv")" = 2 ] || { echo "$value"; cat err; return 1; }
    if LC_ALL=C grep -q "[$(printf '\001-\010\013-\037\177')]" err || LC_ALL=C grep -q "$bad" err; then
      echo "raw bytes for $value"; od -c err | head; return 1
    fi
    grep -qE '\\x(1B|FF)' err || { echo "$value"; cat err; return 1; }
  done
}

# The README's csv example is what the program prints, "…" standing for the fields left out.
readme_example() {
  local readme="$e2e_dir/../../README.md" header row pattern
  header=$(grep -A1 '^    \$ centroide --report --format csv examples/tre_punti.csv' "$readme" | tail -1 | sed 's/^    //')
  row=$(grep -A2 '^    \$ centroide --report --format csv examples/tre_punti.csv' "$readme" | tail -1 | sed 's/^    //')
  cd "$e2e_dir/../.."
  "$binary" --report --format csv examples/tre_punti.csv > "$work/example.csv"
  cd "$work"
  local line=1 shown
  for shown in "$header" "$row"; do
    pattern="^$(printf '%s' "$shown" | sed 's/[.[\*^$]/\\&/g; s/…/.*/g')\$"
    sed -n "${line}p" example.csv | grep -qE "$pattern" || { echo "README: $shown"; sed -n "${line}p" example.csv; return 1; }
    line=2
  done
}

standard_input_and_failures() {
  [ "$(status_of "$binary" --report - < tre_punti.csv)" = 0 ]
  grep -qx "min dist = 7.745208" out
  printf 'h\r\n1,1,1\r\n2 2\r\n3,3,3\r\n' > rotto.csv
  [ "$(status_of "$binary" --report nessuno.csv rotto.csv tre_punti.csv)" = 1 ]
  grep -qx "centroide: nessuno.csv: error line 2550, error number 53: file non trovato" err
  grep -qx "centroide: rotto.csv: error line 1630, error number 6: riga senza virgola" err
  grep -qx "min dist = 7.745208" out  # the run went on to the last file
  printf 'h\r\n1,1,1\r\n' > corto.csv
  [ "$(status_of "$binary" --report corto.csv)" = 1 ]
  grep -q "errore: il file risulta di sole 2 righe" err
  # A spreadsheet's export is read as the standard CSV it is, and one line says so; the point
  # file beside it as it always was. --input points reads the export as the screens do.
  printf 'num;x;y\r\n1;4676,304;4964,478\r\n2;4680,1;4970,5\r\n3;4690,2;4960,25\r\n' > italiano.csv
  [ "$(status_of "$binary" --report --format csv italiano.csv tre_punti.csv)" = 0 ] || { cat err; return 1; }
  grep -q '^italiano.csv,BI,,3,,4682.201333333333,4965.076,' out && grep -q '^tre_punti.csv,BI,0.1,3,4,2.3333333,2,' out || { cat out; return 1; }
  [ "$(wc -l < err)" = 1 ] && grep -qF "centroide: italiano.csv: non e' un file dei punti (campi separati da punti e virgola): letto come CSV standard" err &&
    grep -qF "come con --input csv" err || { cat err; return 1; }
  "$binary" --report --input csv --format csv italiano.csv > csv.out
  [ "$(sed -n 2p out)" = "$(sed -n 2p csv.out)" ]
  "$binary" --report --input points italiano.csv tre_punti.csv >out 2>err || true
  grep -q "centroide: italiano.csv: i campi sono separati da punti e virgola" err
  if grep -q "tre_punti" err; then echo "a hint for a good file"; cat err; return 1; fi
  # Columns that cannot be told: the file fails with its columns and the options to name them.
  printf 'id;est;nord\r\nA;4676,304;4964,478\r\n' > colonne.csv
  [ "$(status_of "$binary" --report colonne.csv)" = 1 ] && [ ! -s out ]
  grep -qF 'le colonne sono "id", "est", "nord"; indicarle con --input csv --x COLONNA --y COLONNA' err || { cat err; return 1; }
}

# Each name beside a file its typed reading would find: the named file has centroid 2.333333.
names_as_given() {
  local decoy good
  decoy=$(printf 'h\r\n1,100,1\r\n2,102,1\r\n3,104,1\r\n')
  good=$(cat tre_punti.csv)
  mkdir names && cd names
  printf '%s\r\n' "$decoy" > a; printf '%s\r\n' "$decoy" > .csv; printf '%s\r\n' "$decoy" > lq.csv
  printf '%s\r\n' "$decoy" > lead.csv; printf '%s\r\n' "$decoy" > CASO.csv
  local names=('a,b.csv' 'ő.csv' '日本.csv' $'\xff.csv' '"lq.csv' ' lead.csv' 'caso.csv')
  local shown=('"a,b.csv"' 'ő.csv' '日本.csv' '\xFF.csv' '"""lq.csv"' ' lead.csv' 'caso.csv')
  for i in "${!names[@]}"; do
    cp ../tre_punti.csv "${names[$i]}"
    [ "$(status_of "$binary" --report --format csv -- "${names[$i]}")" = 0 ] || { echo "${names[$i]}: $(cat err)"; return 1; }
    grep -qF "${shown[$i]},BI,0.1,3,4,2.3333333,2," out || { echo "${names[$i]}:"; cat out; return 1; }
    rm "${names[$i]}"
    [ "$(status_of "$binary" --report -- "${names[$i]}")" = 1 ]
    grep -q "error number 53: file non trovato" err || { echo "${names[$i]} missing:"; cat err; return 1; }
  done
  # A path of 300 characters through folders is opened whole; a name the system refuses as too
  # long is said so, and no other file is taken for it.
  local folder=$(printf 'd%.0s' $(seq 1 100)) long
  mkdir -p "$folder/$folder"
  cp ../tre_punti.csv "$folder/$folder/$(printf 'f%.0s' $(seq 1 94)).csv"
  long="$folder/$folder/$(printf 'f%.0s' $(seq 1 94)).csv"
  [ "${#long}" = 300 ] && [ "$(status_of "$binary" --report "$long")" = 0 ] && grep -qx "min dist = 7.745208" out
  long=$(printf 'n%.0s' $(seq 1 255))
  printf '%s\r\n' "$decoy" > "$long"
  [ "$(status_of "$binary" --report "$long$(printf 'x%.0s' $(seq 1 45))")" = 1 ]
  grep -q "nome di file troppo lungo per il sistema" err || { cat err; return 1; }
  [ ! -s out ]
  cd ..
}

# One line naming the problem and status 1, wherever the results cannot go; a reader that
# goes away ends the run quietly.
failed_writes() {
  local format status
  for format in text csv json; do
    status=0; "$binary" --report --format "$format" tre_punti.csv >/dev/full 2>err || status=$?
    [ "$status" = 1 ] && [ "$(wc -l < err)" = 1 ] && grep -q "dispositivo pieno" err || { echo "$format full: $status"; cat err; return 1; }
    status=0; "$binary" --report --format "$format" tre_punti.csv >&- 2>err || status=$?
    [ "$status" = 1 ] && [ "$(wc -l < err)" = 1 ] && grep -q "standard output chiuso" err || { echo "$format closed: $status"; cat err; return 1; }
  done
  for option in --help --version; do
    status=0; "$binary" "$option" >/dev/full 2>err || status=$?
    [ "$status" = 1 ] && grep -q "dispositivo pieno" err || { echo "$option full: $status"; return 1; }
  done
  local names=()
  for i in $(seq 1 300); do names+=(tre_punti.csv); done
  { s=0; "$binary" --report --format csv "${names[@]}" 2>err || s=$?; echo "$s" > pipe_status; } | head -1 >/dev/null
  [ "$(cat pipe_status)" = 141 ] && [ ! -s err ] || { echo "closed pipe: $(cat pipe_status)"; cat err; return 1; }
  (trap "" PIPE; { s=0; "$binary" --report --format csv "${names[@]}" 2>err || s=$?; echo "$s" > pipe_status; } | head -1 >/dev/null)
  [ "$(cat pipe_status)" = 141 ] && [ ! -s err ] || { echo "closed pipe, SIGPIPE ignored: $(cat pipe_status)"; cat err; return 1; }
}

# The standard input, and any stream named, read once as a file is read: the same error at the
# same place, and memory that does not grow with the stream.
streams_as_files() {
  [ "$(status_of "$binary" --report <(cat tre_punti.csv))" = 0 ] && grep -qx "min dist = 7.745208" out || { cat err; return 1; }
  [ "$(status_of "$binary" --report /dev/stdin < tre_punti.csv)" = 0 ] && grep -qx "min dist = 7.745208" out
  cat tre_punti.csv | "$binary" --report --format csv /dev/stdin > out && grep -q "^/dev/stdin,BI,0.1,3,4,2.3333333,2," out
  mkfifo punti.fifo
  (cat tre_punti.csv > punti.fifo &)
  [ "$(status_of "$binary" --report punti.fifo)" = 0 ] && grep -qx "min dist = 7.745208" out || { cat err; return 1; }
  rm punti.fifo
  # Under a memory limit the standard input reads as much as a file does.
  head -c 50M /dev/zero > zeri.bin
  "$binary" --report zeri.bin 2> file_err || true
  local limit=""
  sanitized_binary || limit="ulimit -v 200000;"
  bash -c "$limit head -c 300M /dev/zero | '$binary' --report -" 2> input_err || true
  [ "$(sed 's/^centroide: -:/centroide: zeri.bin:/' input_err)" = "$(cat file_err)" ] || { cat input_err file_err; return 1; }
  grep -q "error line 1480, error number 15: riga troppo lunga" file_err
  # A stream that never ends fails where the file does, and ends there: it is not read on for
  # hints (timeout only ends a run that would not).
  local named status
  for named in - /dev/zero; do
    status=0; timeout -k 5 60 "$binary" --report "$named" < /dev/zero 2> input_err || status=$?
    [ "$status" = 1 ] && [ "$(sed "s|^centroide: $named:|centroide: zeri.bin:|" input_err)" = "$(cat file_err)" ] ||
      { echo "$named < /dev/zero: status $status"; cat input_err; return 1; }
  done
  # Too many points: the later passes read the kept start of the stream.
  { printf 'n,x,y\r\n'; for i in $(seq 1 1200); do printf '%d,1,2\r\n' "$i"; done; } > troppi.csv
  "$binary" --report troppi.csv 2> file_err || true
  "$binary" --report - < troppi.csv 2> input_err || true
  [ "$(sed 's/^centroide: -:/centroide: troppi.csv:/' input_err)" = "$(cat file_err)" ] && grep -q "troppi punti" file_err
  # A stream that is no point file is read again as it is from its kept start: past what is
  # kept it cannot be, and says so, where the named file is read.
  awk 'BEGIN { printf "n;x;y\r\n"; for (i = 1; i <= 2200000; i++) printf "%d;%d,5;%d,25\r\n", i, i % 100, i % 37 }' > lungo_it.csv
  [ "$(status_of "$binary" --report --format csv lungo_it.csv)" = 0 ] && grep -q '^lungo_it.csv,BI,,2200000,' out
  [ "$(status_of "$binary" --report --format csv - < lungo_it.csv)" = 1 ]
  grep -qF "e uno stream di piu' di 40 MiB non si rilegge: --input csv lo legge" err || { cat err; return 1; }
  [ "$(status_of "$binary" --report --input csv --format csv - < lungo_it.csv)" = 0 ] && grep -q '^-,BI,,2200000,' out
}

a_thousand_small_files() {
  for i in $(seq 1 1000); do cp tre_punti.csv "p$i.csv"; done
  local start=$(date +%s%N)
  "$binary" --report --format csv p*.csv > many.csv
  local elapsed=$((($(date +%s%N) - start) / 1000000))
  [ "$(wc -l < many.csv)" = 1001 ]
  echo "     (a thousand small files: $elapsed ms)"
}

# The program the terminal's shell runs now: its one child (a process found by its command line
# might be the same test's program in another build's run).
running_program() {
  local pid
  pid=$(pgrep -P "$(tmuxc display-message -p -t e2e '#{pane_pid}')")
  [ -n "$pid" ] || { echo "no program running" >&2; return 1; }
  echo "$pid"
}

# The break has ended the program with 130; one that goes on is ended here, and fails the case.
ended_by_the_break() {
  if ! { wait_for "STATUS=130" && wait_until 30 gone "$1"; }; then
    kill -KILL "$1" 2>/dev/null || true
    echo "not ended by the break"
    return 1
  fi
}

progress_on_a_terminal() {
  {
    printf 'num,x,y\r\n'
    for i in $(seq 1 499); do printf '%d,0,0\r\n' "$i"; done
    for i in $(seq 500 998); do printf '%d,1000,1000\r\n' "$i"; done
  } > lungo.csv
  start_shell
  # On one processor the search takes many seconds however many the machine has, so the break
  # always comes while it runs.
  type_keys "clear; taskset -c 0 $binary --report --step 0.001 lungo.csv > risultato.txt; echo STATUS=\$?"
  press Enter
  wait_for_text "centroide: lungo.csv: ricerca al"
  local pid
  pid=$(running_program)
  expect_on_screen "min dist ="
  # Once the rate says something, the time left.
  wait_for_text ", mancano ~"
  press C-c
  ended_by_the_break "$pid"
  # A name wider than the terminal: one line, shortened in the middle, redrawn in place, and
  # erased after the break; the JSON array is closed all the same.
  cp lungo.csv "$(printf 'n%.0s' $(seq 1 150)).csv"
  type_keys "clear; n=\$(ls nnn*.csv); taskset -c 0 $binary --report --format json --step 0.001 \"\$n\" > rotto.json; echo STATUS=\$?"
  press Enter
  wait_for_text "ricerca al"
  pid=$(running_program)
  sleep 1.5
  [ "$(screen | grep -c "nnnnn")" = 1 ] || { echo "stale rows:"; screen; return 1; }
  screen | grep "ricerca al" | grep -q "…" && [ "$(screen | grep "ricerca al" | wc -L)" -le 77 ]
  press C-c
  ended_by_the_break "$pid"
  if screen | grep -q "ricerca al"; then echo "the line was left"; screen; return 1; fi
  python3 -c 'import json, sys; assert json.load(open("rotto.json")) == []'
  # Where stderr is no terminal there is no progress line.
  timeout -s INT 2 "$binary" --report --step 0.001 lungo.csv >/dev/null 2>err.txt || true
  if grep -q "ricerca al" err.txt; then echo "a progress line on a file"; return 1; fi
}

picture_of_an_analysis() {
  awk 'BEGIN { srand(3); printf "n,x,y\r\n"; for (i = 1; i <= 999; i++) printf "%d,%.3f,%.3f\r\n", i, 1000 * rand(), 700 * rand() ^ 2 }' > molti.csv
  printf 'n,x,y\r\n1,0,0\r\n2,10,0\r\n3,1,9\r\n' > pochi.csv
  for file in tre_punti.csv pochi.csv molti.csv; do
    "$binary" --report --format json --svg "$file.svg" "$file" > "$file.json"
    xmllint --noout "$file.svg"
    rsvg-convert "$file.svg" -o "$file.png"
    python3 "$e2e_dir/check_picture.py" "$file.svg" "$file.json" "$file.png" || { echo "in $file"; return 1; }
  done
  [ "$(status_of "$binary" --report --svg x.svg tre_punti.csv pochi.csv)" = 2 ]
}

# The picture never takes the place of a point file, and never leaves half of itself.
picture_never_destroys() {
  cp tre_punti.csv same.csv
  ln same.csv linked.csv
  local before=$(md5sum < same.csv) svg
  for svg in same.csv ./same.csv linked.csv; do
    [ "$(status_of "$binary" --report --svg "$svg" -- same.csv)" = 2 ] || { echo "--svg $svg accepted"; return 1; }
    grep -q -- "--svg" err
  done
  [ "$(status_of "$binary" --report --svg same.csv - < same.csv)" = 2 ]
  [ "$(md5sum < same.csv)" = "$before" ]
  # An existing picture is replaced whole; nothing is left beside it.
  mkdir pictures && echo old > pictures/p.svg
  [ "$(status_of "$binary" --report --svg pictures/p.svg tre_punti.csv)" = 0 ]
  xmllint --noout pictures/p.svg && [ "$(ls -A pictures)" = p.svg ]
  # A folder is refused at once; where the picture cannot be written, the system's reason, and
  # the report all the same.
  mkdir pictures/dir.svg
  [ "$(status_of "$binary" --report --svg pictures/dir.svg tre_punti.csv)" = 2 ]
  grep -q -- "--svg pictures/dir.svg: e' una cartella" err || { cat err; return 1; }
  local format
  for format in text csv json; do
    [ "$(status_of "$binary" --report --format $format --svg nowhere/p.svg tre_punti.csv)" = 1 ]
    grep -q "nowhere/p.svg: impossibile scrivere la figura: cartella non trovata" err || { cat err; return 1; }
    grep -q "7.745208" out || { echo "$format: no report"; cat out; return 1; }
  done
  [ "$(ls -A pictures)" = "$(printf 'dir.svg\np.svg')" ] && [ -z "$(ls -A pictures/dir.svg)" ]
}

check "options, help, version, usage errors" options_and_help
check "text, csv and json" text_csv_json
check "the README's csv example" readme_example
check "csv for a spreadsheet in Italian" csv_for_spreadsheets
check "refused values escaped" refused_values_escaped
check "standard input, failures and hints" standard_input_and_failures
check "names opened as given, shown as given" names_as_given
check "a write that fails is a failure" failed_writes
check "streams read as files are" streams_as_files
check "a thousand small files" a_thousand_small_files
check "progress line only on a terminal" progress_on_a_terminal
check "the picture, as a person sees it" picture_of_an_analysis
check "the picture never destroys a file" picture_never_destroys
finish
