#pragma once

// What a start-up run found out; the server starts each run from an empty record.
class KsStartupFeedback
{
public:
    bool getFirmwareLoaded() const { return firmwareLoaded; }
    void setFirmwareLoaded(bool value) { firmwareLoaded = value; }
    bool getGoldenFpgaFirmware() const { return goldenFpgaFirmware; }
    void setGoldenFpgaFirmware(bool value) { goldenFpgaFirmware = value; }
    bool getRebootKarvo() const { return rebootKarvo; }
    void setRebootKarvo(bool value) { rebootKarvo = value; }
    bool getRestartServerApp() const { return restartServerApp; }
    void setRestartServerApp(bool value) { restartServerApp = value; }

private:
    bool firmwareLoaded = false;
    bool goldenFpgaFirmware = false;
    bool rebootKarvo = false;
    bool restartServerApp = false;
};
