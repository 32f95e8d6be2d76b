// The subcommands of rudovad-flash. Each returns the process exit code (see exit_codes.h).
#pragma once

#include "options.h"

namespace rudovad::flashtool {

// Blobs and images in files: no board involved.
int checkBlob(const CommandLine& line);
int showBlobVersion(const CommandLine& line);
int assembleImage(const CommandLine& line);
int splitImage(const CommandLine& line);
int newBlock(const CommandLine& line);
int blockToJson(const CommandLine& line);
int blockFromJson(const CommandLine& line);
int setBlockEntry(const CommandLine& line);

// Operations on a board named by --bdf or -i.
int readBoardRegionToFile(const CommandLine& line);
int verifyBoardRegion(const CommandLine& line);
int writeFileToBoardRegion(const CommandLine& line);
int eraseBoardRegion(const CommandLine& line);
int restoreBoardRegion(const CommandLine& line);
int getBoardValue(const CommandLine& line);
int setBoardValue(const CommandLine& line);
int showFirmwareLog(const CommandLine& line);
int runFirmwareConsole(const CommandLine& line);
int showBoardInterface(const CommandLine& line);
int showRegister(const CommandLine& line);

}  // namespace rudovad::flashtool
