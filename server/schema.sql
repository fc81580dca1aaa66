-- Databases, tables and views of the central server. Safe to run again: tables that exist are left
-- as they are; the views and the account they run as are written anew.
-- Large objects travel as single values: the server's max_allowed_packet must exceed the largest
-- file that is published or downloaded.
--
-- The programs address sped0000 and monitor. The rows that belong to one office or another (users,
-- companies, access rights, received files, events) are kept in lumbra_dados; sped0000 and
-- monitor show them through views of the same names. An account listed in
-- lumbra_dados.escritorios (an office's own account, made by lmadmin conta-escritorio) sees
-- through them only its office's users, their companies and the files and events of those, and
-- writes only for those; any other account sees and writes every row, as on a server without the
-- views. What an account may do at all is still its grants' business.

CREATE DATABASE IF NOT EXISTS sped0000 CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci;
CREATE DATABASE IF NOT EXISTS monitor CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci;
CREATE DATABASE IF NOT EXISTS lumbra_dados CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci;
CREATE DATABASE IF NOT EXISTS lumbra_api CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci;

-- Registered users. senha holds an Argon2id string (libsodium crypto_pwhash_str), never the
-- clear password. stacesso "A" marks an active account.
CREATE TABLE IF NOT EXISTS lumbra_dados.login (
  email     VARCHAR(255) NOT NULL,
  cpfuser   VARCHAR(14)  NOT NULL,
  stacesso  CHAR(1)      NOT NULL DEFAULT 'A',
  senha     VARCHAR(255) NOT NULL,
  PRIMARY KEY (email),
  KEY login_cpfuser (cpfuser)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- The companies, by their CNPJ (14 digits). Their ids are not consecutive on a cluster, whose
-- nodes draw auto-increment values from interleaved series.
CREATE TABLE IF NOT EXISTS lumbra_dados.cad_empresas (
  id           INT UNSIGNED NOT NULL AUTO_INCREMENT,
  cnpj         CHAR(14)     NOT NULL,
  razaosocial  VARCHAR(255) NOT NULL,
  PRIMARY KEY (id),
  UNIQUE KEY cad_empresas_cnpj (cnpj)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- Which companies a user may send files for: cnpj holds the user's login.cpfuser.
CREATE TABLE IF NOT EXISTS lumbra_dados.cad_acessos (
  cnpj       VARCHAR(14)  NOT NULL,
  idempresa  INT UNSIGNED NOT NULL,
  PRIMARY KEY (cnpj, idempresa),
  KEY cad_acessos_idempresa (idempresa),
  CONSTRAINT cad_acessos_empresa FOREIGN KEY (idempresa) REFERENCES lumbra_dados.cad_empresas (id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- One row per published file. status_publicador "999" asks the client to send the file again;
-- the client writes "0" once it did.
CREATE TABLE IF NOT EXISTS lumbra_dados.mntr_arq_receiver (
  reg                CHAR(30)      NOT NULL,
  nome_arq_orig      VARCHAR(255)  NULL,
  camnh_absol_orig   VARCHAR(1024) NULL,
  tamanho_arq        DOUBLE        NULL,
  usuario_orig       VARCHAR(255)  NULL,
  cnpj_orig          VARCHAR(14)   NULL,
  data_envio         DATETIME      NULL,
  data_recepcao      DATETIME      NULL,
  cod_inst_skrel     VARCHAR(255)  NULL,
  status_publicador  VARCHAR(3)    NULL DEFAULT NULL,
  PRIMARY KEY (reg),
  KEY mntr_arq_receiver_pedidos (cnpj_orig, status_publicador)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- File contents. Republishing adds another row under the same reg. The id only tells rows
-- apart: on a cluster its order is not the order in which the rows came.
CREATE TABLE IF NOT EXISTS lumbra_dados.mntr_arq_anexos (
  id       BIGINT UNSIGNED NOT NULL AUTO_INCREMENT,
  reg      CHAR(30)        NOT NULL,
  arquivo  LONGBLOB        NOT NULL,
  PRIMARY KEY (id),
  KEY mntr_arq_anexos_reg (reg)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- Events of the service ("1", "0", "9", "E", "R") and of the updater ("U"), in the order of
-- dtocorrencia (the id, as above, only tells rows apart).
-- dsacao may carry a folder path, hence more than 255 characters. The default of dsdetalhe is
-- written as an expression, the form that both MariaDB and MySQL 8 accept for text columns.
CREATE TABLE IF NOT EXISTS lumbra_dados.mntr_log_dokrel (
  id              BIGINT UNSIGNED NOT NULL AUTO_INCREMENT,
  dtocorrencia    DATETIME      NOT NULL,
  cod_inst_skrel  VARCHAR(255)  NULL,
  cnpj            VARCHAR(14)   NULL,
  versao          VARCHAR(20)   NULL,
  stacao          CHAR(1)       NULL,
  dsacao          VARCHAR(1024) NULL,
  dsdetalhe       MEDIUMTEXT    NOT NULL DEFAULT (''),
  conta           VARCHAR(80)   CHARACTER SET utf8mb4 COLLATE utf8mb4_bin NULL,
  PRIMARY KEY (id),
  KEY mntr_log_dokrel_dtocorrencia (dtocorrencia)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- Offices' own database accounts (by account name, compared byte for byte as the server does)
-- and the users each one signs in as.
CREATE TABLE IF NOT EXISTS lumbra_dados.escritorios (
  conta   VARCHAR(80) CHARACTER SET utf8mb4 COLLATE utf8mb4_bin NOT NULL,
  criado  DATETIME    NOT NULL DEFAULT CURRENT_TIMESTAMP,
  PRIMARY KEY (conta)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS lumbra_dados.escritorio_usuarios (
  conta  VARCHAR(80)  CHARACTER SET utf8mb4 COLLATE utf8mb4_bin NOT NULL,
  email  VARCHAR(255) NOT NULL,
  PRIMARY KEY (conta, email),
  KEY escritorio_usuarios_email (email),
  CONSTRAINT escritorio_usuarios_conta FOREIGN KEY (conta) REFERENCES lumbra_dados.escritorios (conta)
    ON DELETE CASCADE,
  CONSTRAINT escritorio_usuarios_login FOREIGN KEY (email) REFERENCES lumbra_dados.login (email)
    ON DELETE CASCADE ON UPDATE CASCADE
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- The programs' accounts that act for every office (the shared service account, lmadmin
-- conta-servico). An account that is neither this nor an office's is refused by lumbra_api.
CREATE TABLE IF NOT EXISTS lumbra_dados.contas_servico (
  conta   VARCHAR(80) CHARACTER SET utf8mb4 COLLATE utf8mb4_bin NOT NULL,
  criado  DATETIME    NOT NULL DEFAULT CURRENT_TIMESTAMP,
  PRIMARY KEY (conta)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- Bounds on what an account may write (lmadmin limites): a file's content and an event's texts,
-- in bytes.
CREATE TABLE IF NOT EXISTS lumbra_dados.limites (
  nome   VARCHAR(40)     NOT NULL,
  valor  BIGINT UNSIGNED NOT NULL,
  PRIMARY KEY (nome)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;
INSERT IGNORE INTO lumbra_dados.limites (nome, valor) VALUES ('conteudo_max', 104857600), ('evento_max', 4194304);

-- Published versions of the service program: versao is the digits of its file version;
-- assinatura the base64 Ed25519 signature by the firm's publisher key over versao, a zero byte
-- and the program's bytes (lmadmin publicar-versao); tamanho the program's size in bytes. The
-- updater installs nothing unsigned. arquivo holds the whole program for updaters of earlier
-- releases; the current updater reads it from lmvers_partes, one part at a time, so that the
-- server never reads the whole column to hand out a piece of it. versao_maior .. versao_compilacao
-- are the four numbers of the file version, which order the versions (the digits alone put
-- 1.0.0.10, "10010", before 1.0.0.9, "1009"); lmadmin writes them, and criar-esquema reads them
-- from the program of a version published before they had their place.
CREATE TABLE IF NOT EXISTS sped0000.lmvers (
  versao             VARCHAR(20)     NOT NULL,
  arquivo            LONGBLOB        NOT NULL,
  assinatura         VARCHAR(100)    NULL,
  tamanho            BIGINT UNSIGNED NULL,
  versao_maior       INT UNSIGNED    NULL,
  versao_menor       INT UNSIGNED    NULL,
  versao_revisao     INT UNSIGNED    NULL,
  versao_compilacao  INT UNSIGNED    NULL,
  PRIMARY KEY (versao)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- The program of a version in consecutive parts numbered from 1, written before its lmvers row.
CREATE TABLE IF NOT EXISTS sped0000.lmvers_partes (
  versao  VARCHAR(20)  NOT NULL,
  parte   INT UNSIGNED NOT NULL,
  dados   LONGBLOB     NOT NULL,
  PRIMARY KEY (versao, parte)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- The account the views run as. It never signs in; it may only touch the rows behind the views.
CREATE USER IF NOT EXISTS 'lumbra_visoes'@'localhost' ACCOUNT LOCK;
GRANT SELECT, INSERT, UPDATE, DELETE, EXECUTE ON lumbra_dados.* TO 'lumbra_visoes'@'localhost';
GRANT EXECUTE ON lumbra_api.* TO 'lumbra_visoes'@'localhost';
GRANT SELECT ON sped0000.lmvers TO 'lumbra_visoes'@'localhost';
GRANT SELECT ON sped0000.lmvers_partes TO 'lumbra_visoes'@'localhost';

-- Each view below asks three things of the session, spelled out in every view (a view that reads
-- another view through a third account cannot be given rights column by column):
--   is it an office's account:  EXISTS (SELECT 1 FROM lumbra_dados.escritorios
--                                       WHERE conta = SUBSTRING_INDEX(USER(), '@', 1))
--   the office's users:         lumbra_dados.escritorio_usuarios of that conta, with their login rows
--   the office's companies:     those the users' cpfuser reaches through cad_acessos
-- USER() names the account the session signed in as (inside a view CURRENT_USER() would name the
-- view's owner); its name part is the account's, since the server has no anonymous accounts
-- (lmadmin conta-escritorio checks). A view through which rows are written may not read its own
-- table in a subquery, hence the different spellings of the same sets. WITH CHECK OPTION: a row
-- written through a view must be one that the view shows.

CREATE OR REPLACE DEFINER='lumbra_visoes'@'localhost' SQL SECURITY DEFINER VIEW sped0000.login AS
  SELECT email, cpfuser, stacesso, senha FROM lumbra_dados.login
  WHERE NOT EXISTS (SELECT 1 FROM lumbra_dados.escritorios WHERE conta = SUBSTRING_INDEX(USER(), '@', 1))
     OR email IN (SELECT u.email FROM lumbra_dados.escritorio_usuarios u
                  WHERE u.conta = SUBSTRING_INDEX(USER(), '@', 1))
  WITH CHECK OPTION;

CREATE OR REPLACE DEFINER='lumbra_visoes'@'localhost' SQL SECURITY DEFINER VIEW sped0000.cad_acessos AS
  SELECT cnpj, idempresa FROM lumbra_dados.cad_acessos
  WHERE NOT EXISTS (SELECT 1 FROM lumbra_dados.escritorios WHERE conta = SUBSTRING_INDEX(USER(), '@', 1))
     OR cnpj IN (SELECT l.cpfuser FROM lumbra_dados.login l
                 JOIN lumbra_dados.escritorio_usuarios u ON u.email = l.email
                 WHERE u.conta = SUBSTRING_INDEX(USER(), '@', 1))
  WITH CHECK OPTION;

CREATE OR REPLACE DEFINER='lumbra_visoes'@'localhost' SQL SECURITY DEFINER VIEW sped0000.cad_empresas AS
  SELECT id, cnpj, razaosocial FROM lumbra_dados.cad_empresas
  WHERE NOT EXISTS (SELECT 1 FROM lumbra_dados.escritorios WHERE conta = SUBSTRING_INDEX(USER(), '@', 1))
     OR id IN (SELECT a.idempresa FROM lumbra_dados.cad_acessos a
               JOIN lumbra_dados.login l ON l.cpfuser = a.cnpj
               JOIN lumbra_dados.escritorio_usuarios u ON u.email = l.email
               WHERE u.conta = SUBSTRING_INDEX(USER(), '@', 1))
  WITH CHECK OPTION;

-- An office's files: those its users sent for its companies.
CREATE OR REPLACE DEFINER='lumbra_visoes'@'localhost' SQL SECURITY DEFINER VIEW monitor.mntr_arq_receiver AS
  SELECT reg, nome_arq_orig, camnh_absol_orig, tamanho_arq, usuario_orig, cnpj_orig, data_envio,
         data_recepcao, cod_inst_skrel, status_publicador
  FROM lumbra_dados.mntr_arq_receiver
  WHERE NOT EXISTS (SELECT 1 FROM lumbra_dados.escritorios WHERE conta = SUBSTRING_INDEX(USER(), '@', 1))
     OR (cnpj_orig IN (SELECT e.cnpj FROM lumbra_dados.cad_empresas e
                       JOIN lumbra_dados.cad_acessos a ON a.idempresa = e.id
                       JOIN lumbra_dados.login l ON l.cpfuser = a.cnpj
                       JOIN lumbra_dados.escritorio_usuarios u ON u.email = l.email
                       WHERE u.conta = SUBSTRING_INDEX(USER(), '@', 1))
         AND usuario_orig IN (SELECT u.email FROM lumbra_dados.escritorio_usuarios u
                              WHERE u.conta = SUBSTRING_INDEX(USER(), '@', 1)))
  WITH CHECK OPTION;

-- A content row belongs to the file of its reg: an office adds content to its own files, or under
-- a code that no file has yet (a new file's content goes in just before its description).
CREATE OR REPLACE DEFINER='lumbra_visoes'@'localhost' SQL SECURITY DEFINER VIEW monitor.mntr_arq_anexos AS
  SELECT a.id, a.reg, a.arquivo FROM lumbra_dados.mntr_arq_anexos a
  WHERE NOT EXISTS (SELECT 1 FROM lumbra_dados.escritorios WHERE conta = SUBSTRING_INDEX(USER(), '@', 1))
     OR NOT EXISTS (SELECT 1 FROM lumbra_dados.mntr_arq_receiver r WHERE r.reg = a.reg)
     OR EXISTS (SELECT 1 FROM lumbra_dados.mntr_arq_receiver r
                WHERE r.reg = a.reg
                  AND r.cnpj_orig IN (SELECT e.cnpj FROM lumbra_dados.cad_empresas e
                                      JOIN lumbra_dados.cad_acessos ac ON ac.idempresa = e.id
                                      JOIN lumbra_dados.login l ON l.cpfuser = ac.cnpj
                                      JOIN lumbra_dados.escritorio_usuarios u ON u.email = l.email
                                      WHERE u.conta = SUBSTRING_INDEX(USER(), '@', 1))
                  AND r.usuario_orig IN (SELECT u.email FROM lumbra_dados.escritorio_usuarios u
                                         WHERE u.conta = SUBSTRING_INDEX(USER(), '@', 1)))
  WITH CHECK OPTION;

-- An office's events name one of its companies, or none (the updater's, and the service's before
-- it handled a company).
CREATE OR REPLACE DEFINER='lumbra_visoes'@'localhost' SQL SECURITY DEFINER VIEW monitor.mntr_log_dokrel AS
  SELECT id, dtocorrencia, cod_inst_skrel, cnpj, versao, stacao, dsacao, dsdetalhe
  FROM lumbra_dados.mntr_log_dokrel
  WHERE NOT EXISTS (SELECT 1 FROM lumbra_dados.escritorios WHERE conta = SUBSTRING_INDEX(USER(), '@', 1))
     OR cnpj IS NULL OR cnpj = ''
     OR cnpj IN (SELECT e.cnpj FROM lumbra_dados.cad_empresas e
                 JOIN lumbra_dados.cad_acessos a ON a.idempresa = e.id
                 JOIN lumbra_dados.login l ON l.cpfuser = a.cnpj
                 JOIN lumbra_dados.escritorio_usuarios u ON u.email = l.email
                 WHERE u.conta = SUBSTRING_INDEX(USER(), '@', 1))
  WITH CHECK OPTION;

-- ---------------------------------------------------------------------------------------------
-- lumbra_api: what the programs call. An office's account may run these procedures and nothing
-- else of the offices' rows. Each one names its office from the session's account before it reads
-- a row, and the caller hands it values only, never a condition: no expression of the caller's
-- meets another office's rows, so neither its side effects (user variables), its errors nor its
-- timing can tell anything about them. Each call also runs in a transaction of its own at READ
-- COMMITTED, begun after committing whatever the caller had open, and commits before it returns
-- (but for publica_arquivo, whose new rows the caller commits): the reads take no lock whatever
-- isolation the caller chose, the writes lock only rows the office owns (checked first by a read
-- that locks nothing), and a call that fails rolls its own work back. So no office can keep
-- another waiting.
-- Statements are separated by // from here on (a procedure's body holds semicolons); lmadmin and
-- the mariadb client both read the DELIMITER lines.
DELIMITER //

-- The account the session signed in with: USER() up to its last "@" (the host part has none).
CREATE OR REPLACE DEFINER='lumbra_visoes'@'localhost' FUNCTION lumbra_dados.conta_da_sessao()
  RETURNS VARCHAR(80) CHARACTER SET utf8mb4 COLLATE utf8mb4_bin
  NOT DETERMINISTIC NO SQL SQL SECURITY DEFINER
  RETURN LEFT(USER(), CHAR_LENGTH(USER()) - CHAR_LENGTH(SUBSTRING_INDEX(USER(), '@', -1)) - 1)//

CREATE OR REPLACE DEFINER='lumbra_visoes'@'localhost' FUNCTION lumbra_dados.usuario_do_escritorio(
    p_escritorio VARCHAR(80) CHARACTER SET utf8mb4 COLLATE utf8mb4_bin, p_email VARCHAR(255))
  RETURNS BOOLEAN NOT DETERMINISTIC READS SQL DATA SQL SECURITY DEFINER
  RETURN EXISTS (SELECT 1 FROM lumbra_dados.escritorio_usuarios u WHERE u.conta = p_escritorio AND u.email = p_email)//

-- The office's companies: those its users' CPFs reach through cad_acessos.
CREATE OR REPLACE DEFINER='lumbra_visoes'@'localhost' FUNCTION lumbra_dados.empresa_do_escritorio(
    p_escritorio VARCHAR(80) CHARACTER SET utf8mb4 COLLATE utf8mb4_bin, p_cnpj VARCHAR(14))
  RETURNS BOOLEAN NOT DETERMINISTIC READS SQL DATA SQL SECURITY DEFINER
  RETURN EXISTS (SELECT 1 FROM lumbra_dados.escritorio_usuarios u
                 JOIN lumbra_dados.login l ON l.email = u.email
                 JOIN lumbra_dados.cad_acessos a ON a.cnpj = l.cpfuser
                 JOIN lumbra_dados.cad_empresas e ON e.id = a.idempresa
                 WHERE u.conta = p_escritorio AND e.cnpj = p_cnpj)//

-- An office's file: one its users sent for its companies.
CREATE OR REPLACE DEFINER='lumbra_visoes'@'localhost' FUNCTION lumbra_dados.arquivo_do_escritorio(
    p_escritorio VARCHAR(80) CHARACTER SET utf8mb4 COLLATE utf8mb4_bin, p_reg CHAR(30))
  RETURNS BOOLEAN NOT DETERMINISTIC READS SQL DATA SQL SECURITY DEFINER
  RETURN EXISTS (SELECT 1 FROM lumbra_dados.mntr_arq_receiver r
                 WHERE r.reg = p_reg
                   AND lumbra_dados.usuario_do_escritorio(p_escritorio, r.usuario_orig)
                   AND lumbra_dados.empresa_do_escritorio(p_escritorio, r.cnpj_orig))//

-- Who is calling: an office's account (its name in p_escritorio) or a service account for every
-- office (p_todos); any other account is refused. Begins the call's own transaction.
CREATE OR REPLACE DEFINER='lumbra_visoes'@'localhost' PROCEDURE lumbra_dados.abre_chamada(
    OUT p_escritorio VARCHAR(80) CHARACTER SET utf8mb4 COLLATE utf8mb4_bin, OUT p_todos BOOLEAN)
  SQL SECURITY DEFINER
BEGIN
  DECLARE v_conta VARCHAR(80) CHARACTER SET utf8mb4 COLLATE utf8mb4_bin;
  SET v_conta = lumbra_dados.conta_da_sessao();
  COMMIT;
  SET TRANSACTION ISOLATION LEVEL READ COMMITTED;
  START TRANSACTION;
  SET p_escritorio = NULL, p_todos = FALSE;
  IF EXISTS (SELECT 1 FROM lumbra_dados.escritorios e WHERE e.conta = v_conta) THEN
    SET p_escritorio = v_conta;
  ELSEIF EXISTS (SELECT 1 FROM lumbra_dados.contas_servico s WHERE s.conta = v_conta) THEN
    SET p_todos = TRUE;
  ELSE
    ROLLBACK;
    SIGNAL SQLSTATE '42000' SET MYSQL_ERRNO = 1370,
      MESSAGE_TEXT = 'Conta sem acesso aos dados: nao e conta de servico nem de escritorio (lmadmin conta-servico, conta-escritorio)';
  END IF;
END//

-- Refuses a value longer than the limit `p_nome` of lumbra_dados.limites.
CREATE OR REPLACE DEFINER='lumbra_visoes'@'localhost' PROCEDURE lumbra_dados.confere_limite(
    IN p_nome VARCHAR(40), IN p_tamanho BIGINT UNSIGNED, IN p_oque VARCHAR(100))
  SQL SECURITY DEFINER
BEGIN
  DECLARE v_max BIGINT UNSIGNED;
  DECLARE v_texto VARCHAR(255);
  SET v_max = (SELECT l.valor FROM lumbra_dados.limites l WHERE l.nome = p_nome);
  IF v_max IS NOT NULL AND p_tamanho > v_max THEN
    ROLLBACK;
    SET v_texto = CONCAT(p_oque, ' tem ', p_tamanho, ' bytes, acima do limite do servidor (', p_nome, ' = ', v_max, ' bytes)');
    SIGNAL SQLSTATE '45000' SET MYSQL_ERRNO = 1644, MESSAGE_TEXT = v_texto;
  END IF;
END//

CREATE OR REPLACE DEFINER='lumbra_visoes'@'localhost' PROCEDURE lumbra_dados.recusa(IN p_texto VARCHAR(255))
  SQL SECURITY DEFINER
BEGIN
  ROLLBACK;
  SIGNAL SQLSTATE '45000' SET MYSQL_ERRNO = 1644, MESSAGE_TEXT = p_texto;
END//

-- A user's row, for the sign-in check: columns email, cpfuser, stacesso, senha. The address as
-- typed, of any length: one longer than any stored is simply not found.
CREATE OR REPLACE DEFINER='lumbra_visoes'@'localhost' PROCEDURE lumbra_api.usuario(IN p_email TEXT)
  SQL SECURITY DEFINER
BEGIN
  DECLARE v_escritorio VARCHAR(80) CHARACTER SET utf8mb4 COLLATE utf8mb4_bin;
  DECLARE v_todos BOOLEAN;
  DECLARE EXIT HANDLER FOR SQLEXCEPTION BEGIN ROLLBACK; RESIGNAL; END;
  CALL lumbra_dados.abre_chamada(v_escritorio, v_todos);
  SELECT l.email, l.cpfuser, l.stacesso, l.senha FROM lumbra_dados.login l
  WHERE l.email = p_email AND (v_todos OR lumbra_dados.usuario_do_escritorio(v_escritorio, p_email));
  COMMIT;
END//

-- The companies a user may send files for, by name: columns cnpj, razaosocial.
CREATE OR REPLACE DEFINER='lumbra_visoes'@'localhost' PROCEDURE lumbra_api.empresas_do_usuario(IN p_email TEXT)
  SQL SECURITY DEFINER
BEGIN
  DECLARE v_escritorio VARCHAR(80) CHARACTER SET utf8mb4 COLLATE utf8mb4_bin;
  DECLARE v_todos BOOLEAN;
  DECLARE EXIT HANDLER FOR SQLEXCEPTION BEGIN ROLLBACK; RESIGNAL; END;
  CALL lumbra_dados.abre_chamada(v_escritorio, v_todos);
  SELECT e.cnpj, e.razaosocial FROM lumbra_dados.login l
  JOIN lumbra_dados.cad_acessos a ON a.cnpj = l.cpfuser
  JOIN lumbra_dados.cad_empresas e ON e.id = a.idempresa
  WHERE l.email = p_email AND (v_todos OR lumbra_dados.usuario_do_escritorio(v_escritorio, p_email))
  ORDER BY e.razaosocial;
  COMMIT;
END//

-- A new file: its content and its record together, committed by the caller. A code already in use
-- is refused as a repeated key (1062), without touching the row that has it.
CREATE OR REPLACE DEFINER='lumbra_visoes'@'localhost' PROCEDURE lumbra_api.publica_arquivo(
    IN p_reg CHAR(30), IN p_nome VARCHAR(255), IN p_caminho VARCHAR(1024), IN p_tamanho DOUBLE,
    IN p_usuario VARCHAR(255), IN p_cnpj VARCHAR(14), IN p_envio DATETIME, IN p_recepcao DATETIME,
    IN p_instalacao VARCHAR(255), IN p_arquivo LONGBLOB)
  SQL SECURITY DEFINER
BEGIN
  DECLARE v_escritorio VARCHAR(80) CHARACTER SET utf8mb4 COLLATE utf8mb4_bin;
  DECLARE v_todos BOOLEAN;
  DECLARE EXIT HANDLER FOR SQLEXCEPTION BEGIN ROLLBACK; RESIGNAL; END;
  CALL lumbra_dados.abre_chamada(v_escritorio, v_todos);
  CALL lumbra_dados.confere_limite('conteudo_max', LENGTH(p_arquivo), 'O arquivo');
  -- Written out rather than through the functions above: this runs once per file sent, and a
  -- stored function's call costs more than its look-up.
  IF NOT v_todos AND NOT (
       EXISTS (SELECT 1 FROM lumbra_dados.escritorio_usuarios u WHERE u.conta = v_escritorio AND u.email = p_usuario)
       AND EXISTS (SELECT 1 FROM lumbra_dados.escritorio_usuarios u
                   JOIN lumbra_dados.login l ON l.email = u.email
                   JOIN lumbra_dados.cad_acessos a ON a.cnpj = l.cpfuser
                   JOIN lumbra_dados.cad_empresas e ON e.id = a.idempresa
                   WHERE u.conta = v_escritorio AND e.cnpj = p_cnpj)) THEN
    CALL lumbra_dados.recusa('Empresa ou usuario fora do escritorio desta conta: arquivo recusado');
  END IF;
  IF EXISTS (SELECT 1 FROM lumbra_dados.mntr_arq_receiver r WHERE r.reg = p_reg) THEN
    ROLLBACK;
    SIGNAL SQLSTATE '23000' SET MYSQL_ERRNO = 1062, MESSAGE_TEXT = 'Codigo de registro ja usado';
  END IF;
  INSERT INTO lumbra_dados.mntr_arq_anexos (reg, arquivo) VALUES (p_reg, p_arquivo);
  INSERT INTO lumbra_dados.mntr_arq_receiver
    (reg, nome_arq_orig, camnh_absol_orig, tamanho_arq, usuario_orig, cnpj_orig, data_envio, data_recepcao, cod_inst_skrel)
    VALUES (p_reg, p_nome, p_caminho, p_tamanho, p_usuario, p_cnpj, p_envio, p_recepcao, p_instalacao);
  -- Left for the caller's COMMIT: a call that the server runs after the agent gave up waiting for
  -- it is undone with the link, and the agent sends the file again; committed here, the file would
  -- be there twice. Until then only the office's two new rows are locked.
END//

-- The codes of a company's files that the firm asked for again ("999"): column reg.
CREATE OR REPLACE DEFINER='lumbra_visoes'@'localhost' PROCEDURE lumbra_api.pedidos_de_reenvio(IN p_cnpj VARCHAR(14))
  SQL SECURITY DEFINER
BEGIN
  DECLARE v_escritorio VARCHAR(80) CHARACTER SET utf8mb4 COLLATE utf8mb4_bin;
  DECLARE v_todos BOOLEAN;
  DECLARE EXIT HANDLER FOR SQLEXCEPTION BEGIN ROLLBACK; RESIGNAL; END;
  CALL lumbra_dados.abre_chamada(v_escritorio, v_todos);
  IF v_todos THEN
    SELECT r.reg FROM lumbra_dados.mntr_arq_receiver r WHERE r.cnpj_orig = p_cnpj AND r.status_publicador = '999';
  ELSEIF lumbra_dados.empresa_do_escritorio(v_escritorio, p_cnpj) THEN
    SELECT r.reg FROM lumbra_dados.mntr_arq_receiver r
    JOIN lumbra_dados.escritorio_usuarios u ON u.conta = v_escritorio AND u.email = r.usuario_orig
    WHERE r.cnpj_orig = p_cnpj AND r.status_publicador = '999';
  ELSE
    SELECT r.reg FROM lumbra_dados.mntr_arq_receiver r WHERE FALSE;
  END IF;
  COMMIT;
END//

-- Where a published file was taken from: column camnh_absol_orig (no row for another office's).
CREATE OR REPLACE DEFINER='lumbra_visoes'@'localhost' PROCEDURE lumbra_api.caminho_do_arquivo(IN p_reg CHAR(30))
  SQL SECURITY DEFINER
BEGIN
  DECLARE v_escritorio VARCHAR(80) CHARACTER SET utf8mb4 COLLATE utf8mb4_bin;
  DECLARE v_todos BOOLEAN;
  DECLARE EXIT HANDLER FOR SQLEXCEPTION BEGIN ROLLBACK; RESIGNAL; END;
  CALL lumbra_dados.abre_chamada(v_escritorio, v_todos);
  SELECT r.camnh_absol_orig FROM lumbra_dados.mntr_arq_receiver r
  WHERE r.reg = p_reg AND (v_todos OR lumbra_dados.arquivo_do_escritorio(v_escritorio, p_reg));
  COMMIT;
END//

-- Another content for a published file (republishing): only under a record the account may see.
CREATE OR REPLACE DEFINER='lumbra_visoes'@'localhost' PROCEDURE lumbra_api.acrescenta_conteudo(
    IN p_reg CHAR(30), IN p_arquivo LONGBLOB)
  SQL SECURITY DEFINER
BEGIN
  DECLARE v_escritorio VARCHAR(80) CHARACTER SET utf8mb4 COLLATE utf8mb4_bin;
  DECLARE v_todos BOOLEAN;
  DECLARE EXIT HANDLER FOR SQLEXCEPTION BEGIN ROLLBACK; RESIGNAL; END;
  CALL lumbra_dados.abre_chamada(v_escritorio, v_todos);
  CALL lumbra_dados.confere_limite('conteudo_max', LENGTH(p_arquivo), 'O arquivo');
  IF NOT (v_todos AND EXISTS (SELECT 1 FROM lumbra_dados.mntr_arq_receiver r WHERE r.reg = p_reg))
     AND NOT lumbra_dados.arquivo_do_escritorio(v_escritorio, p_reg) THEN
    CALL lumbra_dados.recusa('Registro nao encontrado entre os arquivos desta conta: conteudo recusado');
  END IF;
  INSERT INTO lumbra_dados.mntr_arq_anexos (reg, arquivo) VALUES (p_reg, p_arquivo);
  COMMIT;
END//

-- A file asked for again was sent: its mark becomes "0". Another office's code changes nothing.
CREATE OR REPLACE DEFINER='lumbra_visoes'@'localhost' PROCEDURE lumbra_api.marca_reenviado(IN p_reg CHAR(30))
  SQL SECURITY DEFINER
BEGIN
  DECLARE v_escritorio VARCHAR(80) CHARACTER SET utf8mb4 COLLATE utf8mb4_bin;
  DECLARE v_todos BOOLEAN;
  DECLARE EXIT HANDLER FOR SQLEXCEPTION BEGIN ROLLBACK; RESIGNAL; END;
  CALL lumbra_dados.abre_chamada(v_escritorio, v_todos);
  IF v_todos OR lumbra_dados.arquivo_do_escritorio(v_escritorio, p_reg) THEN
    UPDATE lumbra_dados.mntr_arq_receiver SET status_publicador = '0' WHERE reg = p_reg;
  END IF;
  COMMIT;
END//

-- An event row at the server's now(). An office's rows carry its account, and name one of its
-- companies or none.
CREATE OR REPLACE DEFINER='lumbra_visoes'@'localhost' PROCEDURE lumbra_api.registra_evento(
    IN p_instalacao VARCHAR(255), IN p_cnpj VARCHAR(14), IN p_versao VARCHAR(20), IN p_stacao CHAR(1),
    IN p_dsacao VARCHAR(1024), IN p_dsdetalhe MEDIUMTEXT)
  SQL SECURITY DEFINER
BEGIN
  DECLARE v_escritorio VARCHAR(80) CHARACTER SET utf8mb4 COLLATE utf8mb4_bin;
  DECLARE v_todos BOOLEAN;
  DECLARE EXIT HANDLER FOR SQLEXCEPTION BEGIN ROLLBACK; RESIGNAL; END;
  CALL lumbra_dados.abre_chamada(v_escritorio, v_todos);
  CALL lumbra_dados.confere_limite('evento_max',
                                   IFNULL(LENGTH(p_instalacao), 0) + IFNULL(LENGTH(p_dsacao), 0) + IFNULL(LENGTH(p_dsdetalhe), 0),
                                   'O evento');
  IF NOT v_todos AND p_cnpj IS NOT NULL AND p_cnpj <> '' AND NOT lumbra_dados.empresa_do_escritorio(v_escritorio, p_cnpj) THEN
    CALL lumbra_dados.recusa('Empresa fora do escritorio desta conta: evento recusado');
  END IF;
  INSERT INTO lumbra_dados.mntr_log_dokrel (dtocorrencia, cod_inst_skrel, cnpj, versao, stacao, dsacao, dsdetalhe, conta)
    VALUES (NOW(), p_instalacao, NULLIF(p_cnpj, ''), p_versao, p_stacao, p_dsacao, IFNULL(p_dsdetalhe, ''), v_escritorio);
  COMMIT;
END//

-- The published versions, for the updater: the newest version, one version's row (versao,
-- assinatura, tamanho), and one part of its program (parte, numbered from 1; no row past the last).
-- The newest is the greatest by the four numbers of its file version, a version without them
-- (written by other means than lmadmin, its program without a version of its digits) below every
-- other: one row, with its digits (lastver) and its file version (lastver_arquivo, NULL when it
-- has none), both NULL when nothing is published. Updaters of earlier releases read lastver alone
-- and compare it with their own digits as text.
CREATE OR REPLACE DEFINER='lumbra_visoes'@'localhost' PROCEDURE lumbra_api.versao_recente()
  SQL SECURITY DEFINER
BEGIN
  DECLARE v_escritorio VARCHAR(80) CHARACTER SET utf8mb4 COLLATE utf8mb4_bin;
  DECLARE v_todos BOOLEAN;
  DECLARE EXIT HANDLER FOR SQLEXCEPTION BEGIN ROLLBACK; RESIGNAL; END;
  CALL lumbra_dados.abre_chamada(v_escritorio, v_todos);
  SELECT r.versao AS lastver,
         CONCAT(r.versao_maior, '.', r.versao_menor, '.', r.versao_revisao, '.', r.versao_compilacao) AS lastver_arquivo
  FROM (SELECT 1 AS um) AS sempre
  LEFT JOIN (SELECT v.versao, v.versao_maior, v.versao_menor, v.versao_revisao, v.versao_compilacao
             FROM sped0000.lmvers v
             ORDER BY v.versao_maior IS NULL, v.versao_maior DESC, v.versao_menor DESC, v.versao_revisao DESC,
                      v.versao_compilacao DESC, v.versao DESC
             LIMIT 1) AS r ON 1 = 1;
  COMMIT;
END//

CREATE OR REPLACE DEFINER='lumbra_visoes'@'localhost' PROCEDURE lumbra_api.versao(IN p_versao VARCHAR(20))
  SQL SECURITY DEFINER
BEGIN
  DECLARE v_escritorio VARCHAR(80) CHARACTER SET utf8mb4 COLLATE utf8mb4_bin;
  DECLARE v_todos BOOLEAN;
  DECLARE EXIT HANDLER FOR SQLEXCEPTION BEGIN ROLLBACK; RESIGNAL; END;
  CALL lumbra_dados.abre_chamada(v_escritorio, v_todos);
  SELECT v.versao, v.assinatura, IFNULL(v.tamanho, LENGTH(v.arquivo)) AS tamanho FROM sped0000.lmvers v
  WHERE v.versao = p_versao;
  COMMIT;
END//

CREATE OR REPLACE DEFINER='lumbra_visoes'@'localhost' PROCEDURE lumbra_api.parte_da_versao(
    IN p_versao VARCHAR(20), IN p_parte INT UNSIGNED)
  SQL SECURITY DEFINER
BEGIN
  DECLARE v_escritorio VARCHAR(80) CHARACTER SET utf8mb4 COLLATE utf8mb4_bin;
  DECLARE v_todos BOOLEAN;
  DECLARE EXIT HANDLER FOR SQLEXCEPTION BEGIN ROLLBACK; RESIGNAL; END;
  CALL lumbra_dados.abre_chamada(v_escritorio, v_todos);
  -- A version written by other means than lmadmin has no parts: its column is cut the same way.
  IF EXISTS (SELECT 1 FROM sped0000.lmvers_partes p WHERE p.versao = p_versao) THEN
    SELECT p.dados AS parte FROM sped0000.lmvers_partes p WHERE p.versao = p_versao AND p.parte = p_parte;
  ELSE
    SELECT SUBSTRING(v.arquivo, (p_parte - 1) * 4194304 + 1, 4194304) AS parte FROM sped0000.lmvers v
    WHERE v.versao = p_versao AND p_parte >= 1 AND (p_parte - 1) * 4194304 < LENGTH(v.arquivo);
  END IF;
  COMMIT;
END//

DELIMITER ;
