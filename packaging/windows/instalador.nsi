; The office's installer: the programs into Program Files\Lumbra, the capture service LMSvc and the
; updater's service LMUpd registered and started, a Start-menu entry to the wizard, and the firm's settings files in place.
; Built by scripts/build-installer.sh:
;   makensis -DVERSAO=1.0.0.1 -DORIGEM=<folder of the programs> -DSAIDA=<installer.exe>
;            [-DFIRMA_LMINSTALL=<file>] [-DFIRMA_LUMBRASETUP=<file>] [-DFIRMA_LOGO=<file>]
;            [-DASSINADOR=<scripts/assina-windows.sh>] instalador.nsi
; /S installs (and the uninstaller removes) without a question, for a firm's roll-out to many offices.
;
; Over an existing installation the office's own files stay as they are: LMPub.dat (the wizard's
; settings), LMPub.log and LMPub.jnl (what was already sent), LMInstall.cfg (the database account),
; and the daily logs. The uninstaller keeps them too, so that a reinstall goes on where it stopped.

Unicode true
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel admin
SetCompressor /SOLID lzma

!include MUI2.nsh
!include LogicLib.nsh

!define PRODUTO "Quorvane"
!define SERVICO "LMSvc"
!define ATUALIZADOR "LMUpd"
!define ATALHO "Configurar ${PRODUTO}.lnk"
!define CHAVE_DESINSTALAR "Software\Microsoft\Windows\CurrentVersion\Uninstall\Lumbra"
; Service manager values (winsvc.h).
!define SC_MANAGER_CONNECT 0x0001
!define SERVICE_QUERY_STATUS 0x0004
!define SERVICE_START 0x0010
!define SERVICE_STOP 0x0020
!define SERVICE_CONTROL_STOP 1
!define SERVICE_STOPPED 1
!define SERVICE_RUNNING 4
!define SC_STATUS_PROCESS_INFO 0
!define SYNCHRONIZE 0x00100000

; The firm's build signs the uninstaller with its code-signing certificate before it is packed
; into the installer (scripts/build-installer.sh defines ASSINADOR, scripts/assina-windows.sh).
!ifdef ASSINADOR
  !uninstfinalize 'bash "${ASSINADOR}" "%1"' = 0
!endif

Name "${PRODUTO}"
OutFile "${SAIDA}"
InstallDir "$PROGRAMFILES64\Lumbra"
BrandingText "Lumbra ${VERSAO}"
VIProductVersion "${VERSAO}"
VIAddVersionKey /LANG=1046 "ProductName" "Lumbra"
VIAddVersionKey /LANG=1046 "FileDescription" "Instalador do ${PRODUTO}"
VIAddVersionKey /LANG=1046 "FileVersion" "${VERSAO}"
VIAddVersionKey /LANG=1046 "ProductVersion" "${VERSAO}"
VIAddVersionKey /LANG=1046 "LegalCopyright" "GPL-3.0-or-later"
VIAddVersionKey /LANG=1046 "CompanyName" "Lumbra"

!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\LumbraSetup.exe"
!define MUI_FINISHPAGE_RUN_TEXT "Configurar o ${PRODUTO} agora"
!insertmacro MUI_PAGE_WELCOME
; An installation with a failed step ends on the details page, with these words over them, and
; never on the finish page that says it went well.
!define MUI_INSTFILESPAGE_ABORTHEADER_TEXT "A instalação terminou com falhas"
!define MUI_INSTFILESPAGE_ABORTHEADER_SUBTEXT "Veja abaixo o que falhou (também em instalacao.log, na pasta do programa)."
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!undef MUI_INSTFILESPAGE_ABORTHEADER_TEXT
!undef MUI_INSTFILESPAGE_ABORTHEADER_SUBTEXT
!define MUI_INSTFILESPAGE_ABORTHEADER_TEXT "A desinstalação terminou com falhas"
!define MUI_INSTFILESPAGE_ABORTHEADER_SUBTEXT "Veja abaixo o que falhou."
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "PortugueseBR"

Var Falhas
; The installation's own record of its details (instalacao.log in the program folder, UTF-16 as
; Notepad reads it), for a silent installation, whose details no one sees; empty: none.
Var Registro

; A line of the details, also written to the installation's record.
!macro Detalhe TEXTO
  DetailPrint "${TEXTO}"
  ${If} $Registro != ""
    FileWriteUTF16LE $Registro "${TEXTO}$\r$\n"
  ${EndIf}
!macroend

; The output of a program of the installation, $R0 (a file), as lines of the details. The programs
; write UTF-8; nsExec would read their output in the system's code page ("opÃ§Ã£o"), so the bytes
; are turned into UTF-16 here and read back a line at a time. Uses $R1..$R7.
!macro FuncaoMostraSaida PREFIXO
Function ${PREFIXO}MostraSaida
  ; GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING
  System::Call 'kernel32::CreateFileW(w R0, i 0x80000000, i 1, p 0, i 3, i 0, p 0) p.R1'
  ${If} $R1 P= -1
    Return
  ${EndIf}
  System::Call 'kernel32::GetFileSize(p R1, p 0) i.R2'
  ${If} $R2 > 65536
    StrCpy $R2 65536
  ${EndIf}
  StrCpy $R6 0
  ${If} $R2 > 0
    System::Alloc $R2
    Pop $R3
    System::Call 'kernel32::ReadFile(p R1, p R3, i R2, *i .R4, p 0) i.R5'
    ; The length in UTF-16 units first, then the text itself.
    System::Call 'kernel32::MultiByteToWideChar(i 65001, i 0, p R3, i R4, p 0, i 0) i.R6'
    IntOp $R5 $R6 * 2
    System::Alloc $R5
    Pop $R7
    System::Call 'kernel32::MultiByteToWideChar(i 65001, i 0, p R3, i R4, p R7, i R6) i.R6'
    System::Free $R3
  ${EndIf}
  System::Call 'kernel32::CloseHandle(p R1)'
  ${If} $R6 > 0
    ; GENERIC_WRITE, CREATE_ALWAYS
    System::Call 'kernel32::CreateFileW(w "$R0.utf16", i 0x40000000, i 0, p 0, i 2, i 0, p 0) p.R1'
    ${If} $R1 P<> -1
      System::Call 'kernel32::WriteFile(p R1, p R7, i R5, *i .R3, p 0)'
      System::Call 'kernel32::CloseHandle(p R1)'
      FileOpen $R1 "$R0.utf16" r
      ${Do}
        ClearErrors
        FileReadUTF16LE $R1 $R2
        ${If} ${Errors}
          ${Break}
        ${EndIf}
        ; Without its line end: CR LF, or LF alone.
        StrCpy $R3 $R2 1 -1
        ${If} $R3 == "$\n"
          StrCpy $R2 $R2 -1
        ${EndIf}
        StrCpy $R3 $R2 1 -1
        ${If} $R3 == "$\r"
          StrCpy $R2 $R2 -1
        ${EndIf}
        ${If} $R2 != ""
          !insertmacro Detalhe "$R2"
        ${EndIf}
      ${Loop}
      FileClose $R1
      Delete "$R0.utf16"
    ${EndIf}
    System::Free $R7
  ${EndIf}
FunctionEnd
!macroend
!insertmacro FuncaoMostraSaida ""
!insertmacro FuncaoMostraSaida "un."

; --- the service manager, through the System plug-in (the texts of sc.exe differ by language) ---

; Stops the service NOME when it runs, waits for the stopped state, at most 20 minutes (a stop
; waits for a running cycle to end), and then for the service's process to end, at most one minute:
; a process may still hold its program file for a while after it reported the stopped state, and
; the file cannot be replaced before it lets go. The process is opened before the stop, so that the
; wait is on that process and never on another that got its id later. Nothing when the service is
; not registered. Uses $0..$5, $7..$9.
!macro ParaServico NOME
  System::Call 'advapi32::OpenSCManagerW(p 0, p 0, i ${SC_MANAGER_CONNECT}) p.r0'
  ${If} $0 P<> 0
    System::Call 'advapi32::OpenServiceW(p r0, w "${NOME}", i ${SERVICE_STOP}|${SERVICE_QUERY_STATUS}) p.r1'
    ${If} $1 P<> 0
      ; SERVICE_STATUS_PROCESS: the state is its second field, the process id its eighth.
      System::Call '*(i 0, i 0, i 0, i 0, i 0, i 0, i 0, i 0, i 0) p.r2'
      StrCpy $8 0
      System::Call 'advapi32::QueryServiceStatusEx(p r1, i ${SC_STATUS_PROCESS_INFO}, p r2, i 36, *i .r9) i.r3'
      System::Call '*$2(i, i .r4, i, i, i, i, i, i .r7)'
      ${If} $3 <> 0
      ${AndIf} $4 <> ${SERVICE_STOPPED}
      ${AndIf} $7 <> 0
        System::Call 'kernel32::OpenProcess(i ${SYNCHRONIZE}, i 0, i r7) p.r8'
      ${EndIf}
      !insertmacro Detalhe "Parando o serviço ${NOME}..."
      System::Call 'advapi32::ControlService(p r1, i ${SERVICE_CONTROL_STOP}, p r2) i.r3'
      StrCpy $5 0
      ${Do}
        System::Call 'advapi32::QueryServiceStatus(p r1, p r2) i.r3'
        System::Call '*$2(i, i .r4)'
        ${If} $3 = 0
        ${OrIf} $4 = ${SERVICE_STOPPED}
          ${Break}
        ${EndIf}
        Sleep 500
        IntOp $5 $5 + 1
      ${LoopWhile} $5 < 2400
      System::Free $2
      ${If} $4 <> ${SERVICE_STOPPED}
        !insertmacro Detalhe "O serviço ${NOME} não parou (estado $4)."
      ${EndIf}
      ${If} $8 P<> 0
        System::Call 'kernel32::WaitForSingleObject(p r8, i 60000) i.r9'
        ${If} $9 <> 0
          !insertmacro Detalhe "O processo do serviço ${NOME} (id $7) ainda não terminou."
        ${EndIf}
        System::Call 'kernel32::CloseHandle(p r8)'
      ${EndIf}
      System::Call 'advapi32::CloseServiceHandle(p r1)'
    ${EndIf}
    System::Call 'advapi32::CloseServiceHandle(p r0)'
  ${EndIf}
!macroend

; $6 := 1 when the service NOME is registered, else 0. Uses $0, $1.
!macro ServicoRegistrado NOME
  StrCpy $6 0
  System::Call 'advapi32::OpenSCManagerW(p 0, p 0, i ${SC_MANAGER_CONNECT}) p.r0'
  ${If} $0 P<> 0
    System::Call 'advapi32::OpenServiceW(p r0, w "${NOME}", i ${SERVICE_QUERY_STATUS}) p.r1'
    ${If} $1 P<> 0
      StrCpy $6 1
      System::Call 'advapi32::CloseServiceHandle(p r1)'
    ${EndIf}
    System::Call 'advapi32::CloseServiceHandle(p r0)'
  ${EndIf}
!macroend

; Starts the service NOME and waits up to 2 minutes for it to run; counts a failure when it does
; not. Uses $0..$5.
!macro IniciaServico NOME
  System::Call 'advapi32::OpenSCManagerW(p 0, p 0, i ${SC_MANAGER_CONNECT}) p.r0'
  ${If} $0 P<> 0
    System::Call 'advapi32::OpenServiceW(p r0, w "${NOME}", i ${SERVICE_START}|${SERVICE_QUERY_STATUS}) p.r1'
    ${If} $1 P<> 0
      !insertmacro Detalhe "Iniciando o serviço ${NOME}..."
      System::Call 'advapi32::StartServiceW(p r1, i 0, p 0) i.r3'
      System::Call '*(i 0, i 0, i 0, i 0, i 0, i 0, i 0) p.r2'
      StrCpy $5 0
      ${Do}
        System::Call 'advapi32::QueryServiceStatus(p r1, p r2) i.r3'
        System::Call '*$2(i, i .r4)'
        ${If} $3 = 0
        ${OrIf} $4 = ${SERVICE_RUNNING}
        ${OrIf} $4 = ${SERVICE_STOPPED}
          ${Break}
        ${EndIf}
        Sleep 500
        IntOp $5 $5 + 1
      ${LoopWhile} $5 < 240
      System::Free $2
      ${If} $4 <> ${SERVICE_RUNNING}
        !insertmacro Detalhe "O serviço ${NOME} não iniciou (estado $4)."
        IntOp $Falhas $Falhas + 1
      ${EndIf}
      System::Call 'advapi32::CloseServiceHandle(p r1)'
    ${Else}
      !insertmacro Detalhe "O serviço ${NOME} não está registrado."
      IntOp $Falhas $Falhas + 1
    ${EndIf}
    System::Call 'advapi32::CloseServiceHandle(p r0)'
  ${EndIf}
!macroend

; Puts the program NOME of the build in place of the installed one. A file that cannot be written
; is tried again for up to 30 seconds (a program that has just ended, or a virus scanner reading
; the file, may hold it a moment longer); a program left as it was is a failure of the
; installation, named in the details, never a silent mix of old and new programs. Uses $5.
!macro PoePrograma NOME
  StrCpy $5 0
  SetOverwrite try
  ${Do}
    ClearErrors
    File "${ORIGEM}\${NOME}"
    ${IfNot} ${Errors}
      ${Break}
    ${EndIf}
    IntOp $5 $5 + 1
    ${If} $5 >= 60
      !insertmacro Detalhe "Não foi possível substituir ${NOME}: o arquivo continua em uso; ficou a versão anterior."
      IntOp $Falhas $Falhas + 1
      ${Break}
    ${EndIf}
    Sleep 500
  ${Loop}
  SetOverwrite on
!macroend

; Runs a program of the installation hidden, shows its output in the details and counts a failure.
; Its output goes to a file through the command interpreter, whose exit status is the program's.
; PREFIXO: "" in the installer, "un." in the uninstaller. $0 := exit code.
!macro Executa PREFIXO PROGRAMA ARGUMENTOS DESCRICAO
  !insertmacro Detalhe "${DESCRICAO}..."
  InitPluginsDir
  StrCpy $R0 "$PLUGINSDIR\saida.txt"
  Delete $R0
  nsExec::Exec '"$SYSDIR\cmd.exe" /D /C ""$INSTDIR\${PROGRAMA}" ${ARGUMENTOS} >"$R0" 2>&1"'
  Pop $0
  Call ${PREFIXO}MostraSaida
  Delete $R0
  ${If} $0 != 0
    !insertmacro Detalhe "Falhou: ${PROGRAMA} ${ARGUMENTOS} (código $0)."
    IntOp $Falhas $Falhas + 1
  ${EndIf}
!macroend

; The end of an installation or removal (OPERACAO): after a failure the details stay on screen
; under the failure's header (Abort), and the exit status is 2.
!macro Conclui OPERACAO
  ${If} $Falhas <> 0
    !insertmacro Detalhe "A ${OPERACAO} terminou com $Falhas falha(s); veja as linhas acima."
    ${If} $Registro != ""
      FileClose $Registro
      StrCpy $Registro ""
    ${EndIf}
    SetDetailsView show
    SetErrorLevel 2
    MessageBox MB_ICONEXCLAMATION|MB_OK "A ${OPERACAO} terminou com falhas: veja os detalhes na janela." /SD IDOK
    Abort "Terminou com falhas."
  ${EndIf}
  ${If} $Registro != ""
    FileClose $Registro
    StrCpy $Registro ""
  ${EndIf}
!macroend

Section "${PRODUTO}"
  SetShellVarContext all
  StrCpy $Falhas 0
  SetOutPath "$INSTDIR"
  ClearErrors
  FileOpen $Registro "$INSTDIR\instalacao.log" w
  ${If} ${Errors}
    StrCpy $Registro ""
  ${Else}
    FileWriteUTF16LE /BOM $Registro "Instalação do ${PRODUTO} ${VERSAO}$\r$\n"
  ${EndIf}

  ; Over an existing installation: the running programs let go of their files first. The updater
  ; goes first, so that it starts no replacement of the service meanwhile.
  !insertmacro ParaServico "${ATUALIZADOR}"
  !insertmacro ParaServico "${SERVICO}"

  !insertmacro PoePrograma "lumbra.exe"
  !insertmacro PoePrograma "lmupd.exe"
  !insertmacro PoePrograma "lmadmin.exe"
  !insertmacro PoePrograma "LumbraSetup.exe"
  !insertmacro PoePrograma "libmariadb.dll"
  SetOverwrite on
  File "${ORIGEM}\LEIAME-Windows.txt"
  File "${ORIGEM}\LMInstall.cfg.exemplo"
  File "${ORIGEM}\LICENSE.txt"
  ; The firm's files: its wizard settings and logo follow each new installer; the database account
  ; is put in place only where the office has none yet.
  !ifdef FIRMA_LUMBRASETUP
    File "/oname=lumbrasetup.cfg" "${FIRMA_LUMBRASETUP}"
  !endif
  !ifdef FIRMA_LOGO
    File "/oname=logo.png" "${FIRMA_LOGO}"
  !endif
  !ifdef FIRMA_LMINSTALL
    SetOverwrite off
    File "/oname=LMInstall.cfg" "${FIRMA_LMINSTALL}"
    SetOverwrite on
  !endif
  ; The programs are new: the updater's state about the old one no longer holds.
  Delete "$INSTDIR\lumbra.new"
  Delete "$INSTDIR\lumbra.old"
  Delete "$INSTDIR\lumbra.recusada"

  WriteUninstaller "$INSTDIR\desinstalar.exe"
  WriteRegStr HKLM "${CHAVE_DESINSTALAR}" "DisplayName" "${PRODUTO}"
  WriteRegStr HKLM "${CHAVE_DESINSTALAR}" "DisplayVersion" "${VERSAO}"
  WriteRegStr HKLM "${CHAVE_DESINSTALAR}" "Publisher" "Lumbra"
  WriteRegStr HKLM "${CHAVE_DESINSTALAR}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${CHAVE_DESINSTALAR}" "DisplayIcon" "$INSTDIR\LumbraSetup.exe"
  WriteRegStr HKLM "${CHAVE_DESINSTALAR}" "UninstallString" '"$INSTDIR\desinstalar.exe"'
  WriteRegStr HKLM "${CHAVE_DESINSTALAR}" "QuietUninstallString" '"$INSTDIR\desinstalar.exe" /S'
  WriteRegDWORD HKLM "${CHAVE_DESINSTALAR}" "NoModify" 1
  WriteRegDWORD HKLM "${CHAVE_DESINSTALAR}" "NoRepair" 1

  CreateShortCut "$SMPROGRAMS\${ATALHO}" "$INSTDIR\LumbraSetup.exe" "" "$INSTDIR\LumbraSetup.exe" 0 \
                 SW_SHOWNORMAL "" "Configura o envio dos arquivos para a contabilidade"

  ; Both services keep their registrations across a new installation (same program paths).
  !insertmacro ServicoRegistrado "${SERVICO}"
  ${If} $6 = 0
    !insertmacro Executa "" "lumbra.exe" "/INSTALL /SILENT" "Registrando o serviço ${SERVICO}"
  ${EndIf}
  !insertmacro ServicoRegistrado "${ATUALIZADOR}"
  ${If} $6 = 0
    !insertmacro Executa "" "lmupd.exe" "/INSTALL /SILENT" "Registrando o atualizador ${ATUALIZADOR}"
  ${EndIf}
  !insertmacro IniciaServico "${SERVICO}"
  !insertmacro IniciaServico "${ATUALIZADOR}"

  !insertmacro Conclui "instalação"
SectionEnd

Section "Uninstall"
  SetShellVarContext all
  StrCpy $Falhas 0
  StrCpy $Registro ""
  !insertmacro ParaServico "${ATUALIZADOR}"
  !insertmacro ParaServico "${SERVICO}"
  !insertmacro ServicoRegistrado "${ATUALIZADOR}"
  ${If} $6 = 1
    !insertmacro Executa "un." "lmupd.exe" "/UNINSTALL /SILENT" "Removendo o atualizador ${ATUALIZADOR}"
  ${EndIf}
  !insertmacro ServicoRegistrado "${SERVICO}"
  ${If} $6 = 1
    !insertmacro Executa "un." "lumbra.exe" "/UNINSTALL /SILENT" "Removendo o serviço ${SERVICO}"
  ${EndIf}

  ; The programs and what came with them; the office's data files and logs stay.
  Delete "$INSTDIR\lumbra.exe"
  Delete "$INSTDIR\lmupd.exe"
  Delete "$INSTDIR\lmadmin.exe"
  Delete "$INSTDIR\LumbraSetup.exe"
  Delete "$INSTDIR\libmariadb.dll"
  Delete "$INSTDIR\LEIAME-Windows.txt"
  Delete "$INSTDIR\LMInstall.cfg.exemplo"
  Delete "$INSTDIR\LICENSE.txt"
  Delete "$INSTDIR\lumbrasetup.cfg"
  Delete "$INSTDIR\logo.png"
  Delete "$INSTDIR\lumbra.new"
  Delete "$INSTDIR\lumbra.old"
  Delete "$INSTDIR\lumbra.recusada"
  Delete "$INSTDIR\lumbra.ver"
  Delete "$INSTDIR\instalacao.log"
  Delete "$INSTDIR\desinstalar.exe"
  Delete "$SMPROGRAMS\${ATALHO}"
  DeleteRegKey HKLM "${CHAVE_DESINSTALAR}"
  ; Removed only when nothing of the office is left in it.
  RMDir "$INSTDIR"

  !insertmacro Conclui "desinstalação"
SectionEnd
