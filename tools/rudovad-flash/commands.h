// The subcommands of rudovad-flash. Each returns the process exit code (see exit_codes.h).
#pragma once

#include "fleet.h"
#include "options.h"
#include "request.h"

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

// Operations on the boards named by --bdf or -i. Each has two halves: prepare checks the
// command's options and reads its input once into the request (0 or the exit code, printed);
// the step then runs on one GPU after the other (see fleet.h).
int prepareRead(const CommandLine& line, Request& request);
int prepareVerify(const CommandLine& line, Request& request);
int prepareWrite(const CommandLine& line, Request& request);
int prepareErase(const CommandLine& line, Request& request);
int prepareRestore(const CommandLine& line, Request& request);
int prepareGet(const CommandLine& line, Request& request);
int prepareSet(const CommandLine& line, Request& request);
int prepareLog(const CommandLine& line, Request& request);
int prepareConsole(const CommandLine& line, Request& request);
int prepareInfo(const CommandLine& line, Request& request);
int prepareRegister(const CommandLine& line, Request& request);

int readBoardRegionToFile(const Request& request, const GpuTarget& gpu, GpuResult& result);
int verifyBoardRegion(const Request& request, const GpuTarget& gpu, GpuResult& result);
int writeFileToBoardRegion(const Request& request, const GpuTarget& gpu, GpuResult& result);
int eraseBoardRegion(const Request& request, const GpuTarget& gpu, GpuResult& result);
int restoreBoardRegion(const Request& request, const GpuTarget& gpu, GpuResult& result);
int getBoardValue(const Request& request, const GpuTarget& gpu, GpuResult& result);
int setBoardValue(const Request& request, const GpuTarget& gpu, GpuResult& result);
int showFirmwareLog(const Request& request, const GpuTarget& gpu, GpuResult& result);
int runFirmwareConsole(const Request& request, const GpuTarget& gpu, GpuResult& result);
int showBoardInterface(const Request& request, const GpuTarget& gpu, GpuResult& result);
int showRegister(const Request& request, const GpuTarget& gpu, GpuResult& result);

}  // namespace rudovad::flashtool
