/*
 * Carries one command to the chip and turns the outcome into a single int. Exchange writes the
 * request, reads the answer and checks its echoes before it looks at the status byte, which
 * StatusRuleOf and TreatStatus then map to an error code or pass on as it is. An echo mismatch
 * also goes through AnswerIsAnothers, which tells the link that it has lost step.
 */
#include "link/Exchange.h"

#include "link/DevCom.h"

#include <tarvik/Protocol.h>

namespace Tarvik::detail {

StatusRule StatusRuleOf(std::uint8_t command) {
    switch (command) {
    case CMD_GET_CHIP_SETTINGS:
    case CMD_SET_CHIP_SETTINGS:
    case CMD_SET_SPI_SETTINGS:
    case CMD_GET_SPI_SETTINGS:
    case CMD_SET_NVRAM_PARAM:
    case CMD_GET_NVRAM_PARAM:
        return StatusRule::Config;
    case CMD_SPI_TXFER:
        return StatusRule::SpiTxfer;
    case CMD_READ_EEPROM:
        return StatusRule::EepromRead;
    case CMD_WRITE_EEPROM:
        return StatusRule::EepromWrite;
    case CMD_SEND_PASSWD:
        return StatusRule::Passwd;
    default:
        return StatusRule::PassOn;
    }
}

// Expects a non-zero status: the two EEPROM rules return their error without looking at the byte,
// so even a 0 would come back as a failure. The same byte can mean different results: 0xFB gives
// ERR_PASSWD_BLOCKED under Passwd but plain 251 under Config.
int TreatStatus(StatusRule rule, std::uint8_t status) {
    switch (rule) {
    case StatusRule::SpiTxfer:
        if (status == STATUS_SPI_F7) {
            return ERR_SPI_STATUS_F7;
        }
        if (status == STATUS_SPI_F8) {
            return ERR_SPI_STATUS_F8;
        }
        return status;
    case StatusRule::EepromRead:
        return ERR_EEPROM_READ;
    case StatusRule::EepromWrite:
        return ERR_EEPROM_WRITE;
    case StatusRule::Passwd:
        if (status == STATUS_ACCESS_REFUSED) {
            return ERR_PASSWD_BLOCKED;
        }
        if (status == STATUS_PASSWD_FC) {
            return ERR_PASSWD_STATUS_FC;
        }
        if (status == STATUS_PASSWD_FD) {
            return ERR_PASSWD_STATUS_FD;
        }
        return status;
    case StatusRule::PassOn:
    case StatusRule::Config:
        break;
    }
    return status;
}

namespace {
// Only the power-up chip-settings read has its sub-code echo checked.
bool ChecksSubcodeEcho(const Report64& request) {
    return request[kReqCommand] == CMD_GET_NVRAM_PARAM && request[kReqParam] == NVRAM_CHIP_SETTINGS;
}
}  // namespace

int Exchange(DevCom& link, const Report64& request, Report64& answer) {
    if (link.WriteReport(request) != 1) {
        return ERR_REPORT_WRITE;
    }
    if (link.ReadReport(answer) != 1) {
        return ERR_REPORT_READ;
    }
    // An answer that echoes another request is someone else's, or a late one: the link gets
    // back in step before its next request.
    if (answer[kAnsEcho] != request[kReqCommand]) {
        AnswerIsAnothers(link);
        return ERR_CMD_ECHO;
    }
    // The command echo is the same for every CMD_GET_NVRAM_PARAM answer, so only the sub-code can
    // show that this one holds another settings block.
    if (ChecksSubcodeEcho(request) && answer[kAnsSubcode] != NVRAM_CHIP_SETTINGS) {
        AnswerIsAnothers(link);
        return ERR_SUBCODE_ECHO;
    }
    // Read only after the echo checks, because until then the byte may report on another request.
    const std::uint8_t status = answer[kAnsStatus];
    if (status != STATUS_SUCCESS) {
        return TreatStatus(StatusRuleOf(request[kReqCommand]), status);
    }
    return SUCCESS;
}

void AnswerIsAnothers(DevCom& link) { link.LoseStep(); }

}  // namespace Tarvik::detail
