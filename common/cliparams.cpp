#include "common/cliparams.h"

namespace {
// Defined in this order in one unit, so they are created in this order when the library is
// loaded and destroyed in the reverse order when it is unloaded.
const std::string keyTarget("t");
const std::string keyAlgo("a");
const std::string keyFile("f");
const std::string keyAddress("addr");
const std::string keySize("size");
const std::string keyBinary("b");
const std::string keyInterface("i");
const std::string keyParams("p");
const std::string keyVersion("v");
const std::string keyHelp("h");
const std::string keySecured("s");
const std::string keyNoack("noack");
const std::string keyNoverify("noverify");
const std::string keyXosc("xosc");
const std::string keyGeneric("fgeneric");
const std::string keyBootstrapFile("boot");
const std::string keyPing("ping");
const std::string keyDcd("dcd");
}  // namespace

const std::string& CLI_TARGET = keyTarget;
const std::string& CLI_ALGO = keyAlgo;
const std::string& CLI_FILE = keyFile;
const std::string& CLI_ADDRESS = keyAddress;
const std::string& CLI_SIZE = keySize;
const std::string& CLI_BINARY = keyBinary;
const std::string& CLI_INTERFACE = keyInterface;
const std::string& CLI_PARAMS = keyParams;
const std::string& CLI_VERSION = keyVersion;
const std::string& CLI_HELP = keyHelp;
const std::string& CLI_SECURED = keySecured;
const std::string& CLI_NOACK = keyNoack;
const std::string& CLI_NOVERIFY = keyNoverify;
const std::string& CLI_XOSC = keyXosc;
const std::string& CLI_GENERIC = keyGeneric;
const std::string& CLI_BOOTSTRAP_FILE = keyBootstrapFile;
const std::string& CLI_PING = keyPing;
const std::string& CLI_DCD = keyDcd;
