// The setup templates in search order. Coupled templates take exactly two
// channels; the others any count, so two channels reach them only when the
// family's coupled template did not match.
#include "codec/setup/tables/setup_tables.h"
#include "codec/setup/templates.h"

namespace melod {

const setup_template *const setup_templates[kSetupTemplateCount] = {
    &template_44_coupled,       // 40-50 kHz
    &template_44_coupled_low,
    &template_44,
    &template_44_low,
    &template_32_coupled,       // 26-40 kHz
    &template_32_coupled_low,
    &template_32,
    &template_32_low,
    &template_22_coupled,       // 19-26 kHz
    &template_22,
    &template_16_coupled,       // 15-19 kHz
    &template_16,
    &template_11_coupled,       // 9-15 kHz
    &template_11,
    &template_8_coupled,        // 8-9 kHz
    &template_8,
    &template_high_coupled,     // 50-200 kHz, quality requests only
    &template_high,
    &template_high_coupled_low,
    &template_high_low,
    &template_below8_coupled,   // up to 8 kHz, quality requests only
    &template_below8,
};

}  // namespace melod
