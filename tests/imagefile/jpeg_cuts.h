#pragma once
// JPEG scans with restart markers as libjpeg writes them, and every cut of
// such a stream, made into a file, through both loaders that share the
// structure checks (the image handler and the stand-in host's documents).
#include <functional>
#include <string>
#include <vector>

#include "scratch_dir.h"

// A JPEG of width x height written by libjpeg with restart markers: baseline
// colour (chroma halved both ways) with one after every MCU, or progressive
// grey with one after every fourth block of each scan.
std::vector<unsigned char> restartScans(bool progressive, int width, int height);

// Cuts the stream after each of its bytes but the last, makes each cut into
// a file with makeFile and loads it under `name` (through both loaders next
// to a marker and at the end, elsewhere through the loader they share). A
// cut lacking only the end marker (or its second byte) loads with the
// pixels of the whole stream's file, which loads at width x height; every
// other cut is refused as a file that ends before its image data.
void expectEveryCutRefusedOrWhole(
    const ScratchDir& dir, const std::string& name, const std::vector<unsigned char>& stream,
    const std::function<std::vector<unsigned char>(const std::vector<unsigned char>& cut)>& makeFile, int width,
    int height);
