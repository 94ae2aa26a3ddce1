#!/usr/bin/env bash
# Builds the editing-run and texture-list test programs with ThreadSanitizer into build-tsan/
# and runs them; any report fails the run (TSan exits with 66).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cmake -S "$root" -B "$root/build-tsan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMAROLVENTA_TSAN=ON >/dev/null
cmake --build "$root/build-tsan" -j "$(nproc)" --target test_editingrun test_pellaro test_ornilla test_filemode test_filescreens test_renderer test_imageview
cd "$root/build-tsan"
ctest --output-on-failure -j "$(nproc)" -R '^(CalcNetDownscaleK|DisplaySize|BoxRule|DisplayReduction|JobRanges|JobRunner|PassTest|ProgressAnswer|RunLifecycle|NetworkLoading|PreviewThread|PellaroPipeline|OrnillaPipeline|BlemishJobs|MaskView|BasePipeline|HealMask|FileOpening|BatchLoader|BatchProcessing|Saving|FileScreen/SelectImage|ThumbnailStrip|BatchScreen|BatchScreen/ResolutionQuestion|BatchQuestionRace|ThumbnailTextures|TextureList|RunTextures|Frame|BrushDuringPass)\.'
