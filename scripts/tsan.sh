#!/usr/bin/env bash
# Builds the test programs with threads in them with ThreadSanitizer into
# build-tsan/ and runs their threaded cases; any report fails the run (TSan
# exits with 66): the editing run's preview and pixel threads, file mode's
# loader and batch, the file screens and the texture list, brush strokes
# during a pass, calls on one exported instance from two threads, the first
# instances made at once, and settings written by many threads and processes.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cmake -S "$root" -B "$root/build-tsan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMAROLVENTA_TSAN=ON >/dev/null
cmake --build "$root/build-tsan" -j "$(nproc)" --target test_editingrun test_pellaro test_ornilla test_filemode test_filescreens test_renderer test_imageview test_plugin test_settings
cd "$root/build-tsan"
ctest --output-on-failure -j "$(nproc)" -R '^(CalcNetDownscaleK|DisplaySize|BoxRule|DisplayReduction|JobRanges|JobRunner|PassTest|ProgressAnswer|RunLifecycle|NetworkLoading|PreviewThread|PellaroPipeline|OrnillaPipeline|BlemishJobs|MaskView|BasePipeline|HealMask|FileOpening|BatchLoader|BatchProcessing|Saving|FileScreen/SelectImage|ThumbnailStrip|BatchScreen|BatchScreen/ResolutionQuestion|BatchQuestionRace|ThumbnailTextures|TextureList|RunTextures|Frame|BrushDuringPass|ExportedInterfaceTest|BothBundles|SettingsTest|SettingsStore)\.'
