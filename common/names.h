// The names the host tool and its plug-ins share: plug-in file stems, kernel server names and
// driver names. Each unit that includes this header gets its own copy of every constant, so
// compare them as text, never by address.
#pragma once

// Plug-in file stems: the library of stem X is libX.dll.
const char* const NameFileCliParser = "cliparser";
const char* const NameFileLinkManager = "linkmanager";
const char* const NameFileLinkUart = "uart";
const char* const NameFileLinkEth = "eth";
const char* const NameFileLinkDts = "dts";
const char* const NameFileLinkCanVector = "vector";
const char* const NameFileLinkCanIxxat = "ixxat";
const char* const NameFileLinkCanKvaser = "kvaser";
const char* const NameFileBspBR = "bsp";
const char* const NameFileAdapterBR = "adapter";
const char* const NameFileProtocolV = "v";
const char* const NameFileProtocolS = "s";
const char* const NameFileProtocolG = "g";
const char* const NameFileProtocolN = "n";
const char* const NameFileProtocolSecured = "secured";
const char* const NameFileManagerBR = "manager";
const char* const NameFileAdapterSBL = "sbladapter";
const char* const NameFileProtocolSBL = "sblprotocol";
const char* const NameFileManagerSBL = "sblmanager";

// Kernel server names.
const char* const NameServerCliParser = "cliparser";
const char* const NameServerLink = "link";
const char* const NameServerLinkManager = "linkmanager";
const char* const NameServerBspBR = "brbsp";
const char* const NameServerAdapterBR = "bradapter";
const char* const NameServerProtocolBR = "brprotocol";
const char* const NameServerManagerBR = "brmanager";
const char* const NameServerAdapterSBL = "sbladapter";
const char* const NameServerProtocolSBL = "sblprotocol";
const char* const NameServerManagerSBL = "sblmanager";

// Driver names.
const char* const NameCliParser = "cliparser";
const char* const NameLinkUart = "uart";
const char* const NameLinkManager = "linkmanager";
const char* const NameLinkCanVector = "vector";
const char* const NameLinkCanIxxat = "ixxat";
const char* const NameLinkCanKvaser = "kvaser";
const char* const NameLinkEth = "eth";
const char* const NameLinkDts = "dts";
const char* const NameAdapterLinkUart = "adapteruart";
const char* const NameAdapterLinkUartLL = "adapteruartll";
const char* const NameAdapterLinkCan = "adaptercan";
const char* const NameAdapterLinkEth = "adaptereth";
const char* const NameAdapterLinkDts = "adapterdts";
const char* const NameAdapterLinkCommon = "adaptercommon";
const char* const NameBspBR = "brbsp";
const char* const NameProtocolV = "brprotocolv";
const char* const NameProtocolS = "brprotocols";
const char* const NameProtocolG = "brprotocolg";
const char* const NameProtocolN = "brprotocoln";
const char* const NameProtocolSecured = "brprotocolsecured";
const char* const NameProtocolSBL = "sblprotocol";
const char* const NameManagerBR = "brmanager";
const char* const NameManagerSBL = "sblmanager";
