// schema.sql built into the machine as it stands, one text with its terminator: the tables are
// made from the one file the manual documents.
#ifndef ABM_SCHEMA_FILE
#error "ABM_SCHEMA_FILE names src/pg/schema.sql"
#endif

__asm__(".pushsection .rodata\n"
        ".global abm_schema_sql\n"
        ".hidden abm_schema_sql\n"
        "abm_schema_sql:\n"
        ".incbin \"" ABM_SCHEMA_FILE "\"\n"
        ".byte 0\n"
        ".popsection\n");
