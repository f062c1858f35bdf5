-- The bank's tables in PostgreSQL, made in one transaction by the first machine that finds them
-- missing. abm_schema holds the version; a machine refuses tables of a version it does not know.
--
-- The in-memory lists put each new record at their head, so a list runs from the newest record
-- to the oldest: here each record's id grows with its age in reverse, and a list is read back
-- by id, highest first. Card numbers, account numbers and PINs are bytes as the bank file gave
-- them, which need not be text in the database's encoding. A PIN is kept only as a salted
-- SHA-256 of its bytes, with its length for the dump's asterisks.

CREATE TABLE abm_schema (
    version integer NOT NULL
);
INSERT INTO abm_schema (version) VALUES (1);

CREATE TABLE abm_customers (
    id bigint PRIMARY KEY,
    card_number bytea NOT NULL,
    pin_salt bytea NOT NULL,
    pin_hash bytea NOT NULL,
    pin_length integer NOT NULL,
    pin_attempts_today smallint NOT NULL DEFAULT 0,
    withdrawn_today double precision NOT NULL DEFAULT 0,
    card_disabled smallint NOT NULL DEFAULT 0
);
-- The first customer with a card number is the one with the highest id.
CREATE INDEX abm_customers_card ON abm_customers (card_number, id DESC);

CREATE TABLE abm_accounts (
    id bigint PRIMARY KEY,
    customer_id bigint NOT NULL REFERENCES abm_customers,
    account_type smallint NOT NULL,
    account_number bytea NOT NULL,
    balance double precision NOT NULL,
    -- The balance as the bank file left it: this plus the account's ledger is its balance.
    opening_balance double precision NOT NULL
);
CREATE INDEX abm_accounts_customer ON abm_accounts (customer_id, id DESC);

CREATE SEQUENCE abm_held_cheques_id;
CREATE TABLE abm_held_cheques (
    id bigint PRIMARY KEY DEFAULT nextval('abm_held_cheques_id'),
    account_id bigint NOT NULL REFERENCES abm_accounts,
    days_on_hold smallint NOT NULL,
    amount double precision NOT NULL
);
CREATE INDEX abm_held_cheques_account ON abm_held_cheques (account_id, id DESC);

-- Each machine's cash, under the name it is started with.
CREATE TABLE abm_machines (
    name text PRIMARY KEY,
    cash_level integer NOT NULL,
    cash_low smallint NOT NULL
);

-- One row per movement of money, written in the transaction of the balance change. `kind`:
-- 'deposit' (cash in), 'cheque' (put on hold: the balance does not change), 'withdrawal'
-- (cash out: amount negative), 'transfer' (one row for each leg, the debit negative),
-- 'cleared' (a held cheque moved into the balance at end of day). `seq` orders the rows as they
-- were written.
CREATE TABLE abm_ledger (
    id uuid PRIMARY KEY,
    seq bigserial UNIQUE,
    machine text NOT NULL,
    card bytea NOT NULL,
    account_id bigint NOT NULL REFERENCES abm_accounts,
    kind text NOT NULL CHECK (kind IN ('deposit', 'cheque', 'withdrawal', 'transfer', 'cleared')),
    amount double precision NOT NULL,
    at timestamp with time zone NOT NULL DEFAULT clock_timestamp()
);
CREATE INDEX abm_ledger_account ON abm_ledger (account_id, seq);
